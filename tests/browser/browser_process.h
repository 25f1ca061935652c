#pragma once
// A browser started in a process group of its own, so that its helpers and
// the native host it spawned can be ended with it in one go.
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace larkspan::test {

// Where a browser under test finds its program, our extension and host, and
// where it keeps its state and output.
struct BrowserPaths {
    std::filesystem::path executable;
    std::filesystem::path extension_dir;
    std::filesystem::path host_program;
    // Fresh and the test's own: the profile and the runtime folder (where the
    // host finds the window program's socket).
    std::filesystem::path profile_dir;
    std::filesystem::path runtime_dir;
    std::filesystem::path log_file;
};

// Runs `args` (the program first) with exactly `environment`, stdin from
// /dev/null and stdout and stderr into `log_file`; `passed` become the child's
// descriptors 3, 4, ... (they must lie above those), all others are closed.
// Answers the process id, or -1 with errno set when it could not fork.
pid_t spawn_in_group(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     const std::filesystem::path& log_file, const std::vector<int>& passed = {});
// Kills the whole group and reaps its leader.
void kill_group(pid_t leader);
// The first of `names` that is executable in a folder of PATH; empty when none is.
std::filesystem::path find_on_path(std::initializer_list<const char*> names);
// The log's last 40 lines, leaving out those that hold `noise` (when given).
std::string last_lines_of(const std::filesystem::path& log_file, const std::string& noise = {});

} // namespace larkspan::test
