#pragma once
// A child process driven by blocking waits only, so it works on a plain
// worker thread that has no event loop. Its standard output is the null
// device; its standard input is the null device or a pipe that we write, and
// its standard error the null device or captured for us to read. It inherits
// no other descriptor of ours.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QProcess;

namespace larkspan {

struct ChildProcessOptions {
    bool pipe_input = false;     // write_input() feeds its standard input
    bool capture_errors = false; // take_error_output() reads its standard error
};

class ChildProcess {
public:
    // Starts `program` (never looked up on the search path). Throws
    // std::runtime_error with the system's reason when it cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 ChildProcessOptions options = {});
    // Kills the process if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True once the process has ended; waits at most `limit` for that.
    bool wait_for_exit(std::chrono::milliseconds limit);
    // True once the process has ended, without waiting.
    bool has_exited() { return wait_for_exit(std::chrono::milliseconds(0)); }
    // Kills the process and reaps it.
    void kill();
    // The exit code of an ended process; -1 when it was ended by a signal.
    int exit_code() const;

    // Writes all of `data` to the child's input; false when the child has
    // ended or took nothing for `stall_limit`.
    bool write_input(std::string_view data, std::chrono::milliseconds stall_limit);
    // End of input for the child.
    void close_input();
    // What the child wrote to its standard error since the last call.
    std::string take_error_output();

private:
    std::unique_ptr<QProcess> process_;
};

} // namespace larkspan
