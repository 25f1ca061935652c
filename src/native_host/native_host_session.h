#pragma once
// The host's whole conversation with one browser port: who called, then
// each frame in turn, judged, answered and, for a hand-over, forwarded.
#include "single_instance/instance_message.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace larkspan {

// Hands one "browser_download" message to the window program; true once it
// got there.
using WindowForwarder = std::function<bool(const InstanceMessage&)>;

inline constexpr int NATIVE_HOST_EXIT_OK = 0;
inline constexpr int NATIVE_HOST_EXIT_REFUSED = 1;
inline constexpr int NATIVE_HOST_EXIT_USAGE = 2;

inline constexpr const char* NATIVE_HOST_USAGE =
    "Usage: larkspan-host ORIGIN  (started by a web browser for the Larkspan extension, not by hand)\n";

// Answers frames from `in` on `out` until the input ends.
int serve_native_messages(std::istream& in, std::ostream& out, const WindowForwarder& forward);

// `arguments` without the program's name. Without any, the usage goes to
// `err`; a caller that is not our extension gets one error frame and
// nothing is read.
int run_native_host(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err,
                    const WindowForwarder& forward);

} // namespace larkspan
