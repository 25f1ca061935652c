#pragma once
#include <string>
#include <string_view>

namespace larkspan {

// Linux keeps at most 15 characters of a thread's name.
inline constexpr std::size_t OS_THREAD_NAME_MAX = 15;

// The name given to the operating system for a thread named `full_name` in
// the logs: "segment-" becomes "seg-" when the full name is too long, and
// the result is cut to the limit from the front so a trailing index stays.
std::string os_thread_name(std::string_view full_name);

// Names the calling thread for debuggers and process listings.
void set_current_thread_name(std::string_view full_name);

} // namespace larkspan
