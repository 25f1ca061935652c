#pragma once
// Character-level helpers on UTF-8 text, where a character is a code point
// (a byte that is not valid UTF-8 counts as one character).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

// Byte offset at which each character begins.
std::vector<std::size_t> utf8_char_offsets(std::string_view text);
std::size_t utf8_length(std::string_view text);
// The first / last `count` characters (all of them when there are fewer).
std::string utf8_prefix(std::string_view text, std::size_t count);
std::string utf8_suffix(std::string_view text, std::size_t count);
// Removes white space from both ends: the characters of Unicode's
// White_Space property, the one definition of white space in UTF-8 text.
std::string utf8_trim(std::string_view text);

} // namespace larkspan
