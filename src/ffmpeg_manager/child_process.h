#pragma once
// A child process whose standard input, output and error are the null
// device, driven by blocking waits only, so it works on a plain worker thread
// that has no event loop.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace larkspan {

class ChildProcess {
public:
    // Starts `program` (never looked up on the search path). Throws
    // std::runtime_error with the system's reason when it cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);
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

private:
    std::unique_ptr<QProcess> process_;
};

} // namespace larkspan
