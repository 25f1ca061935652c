#pragma once
// What a failed file operation means, in plain words of the user's language
// ("the disk is full"), not the system's English ("filesystem error: cannot
// copy file: No space left on device").
#include <exception>
#include <string>
#include <system_error>

namespace larkspan {

// The catalogued text for `code`; a code without one gives a general text
// that carries the system's message.
std::string system_error_text(const std::error_code& code);

// A system error's (std::system_error, std::filesystem::filesystem_error)
// text as above; any other exception's what().
std::string exception_text(const std::exception& e);

} // namespace larkspan
