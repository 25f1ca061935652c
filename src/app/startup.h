#pragma once

#include <optional>
#include <string>

namespace larkspan {

// What "--version" or "--help" as the first argument prints; absent for any
// other command line. Such a run prints it and ends before any window, lock
// or log exists, so it is safe beside a running instance.
std::optional<std::string> command_line_answer(int argc, const char* const argv[]);

// The whole start-up sequence; returns the process's exit status.
int run_application(int argc, char* argv[]);

} // namespace larkspan
