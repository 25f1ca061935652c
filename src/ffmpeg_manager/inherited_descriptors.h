#pragma once
// A child process gets its standard input, output and error and nothing
// else: without this it would inherit every file and socket the program has
// open (an FFmpeg that records for hours would hold finished requests'
// connections all that time).

namespace larkspan {

// Marks every descriptor from 3 up close-on-exec. Runs in the child between
// fork and exec: async-signal-safe, no allocation. Leaves the descriptors
// themselves open, so the launcher's own pipes work until exec. No-op on
// Windows, where handles are not inherited unless asked for.
void mark_descriptors_close_on_exec() noexcept;

} // namespace larkspan
