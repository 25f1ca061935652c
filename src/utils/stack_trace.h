#pragma once
// The calling thread's stack, written for a person reading the error output
// after a failure: one frame a line, innermost first.
#include <ostream>

namespace larkspan {

// Writes "Stack trace:" and then the frames of the caller's stack. Writes at
// least the heading when the platform gives no frames.
void write_stack_trace(std::ostream& out);

// The same, to standard error.
void write_stack_trace();

} // namespace larkspan
