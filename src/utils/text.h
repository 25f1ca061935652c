#pragma once
// Byte-level text rules for the ASCII parts of outside text (headers, tags,
// settings, link values). White space here is ASCII's: space, \t, \n, \v,
// \f and \r. Unicode white space is utf8_trim's (utils/utf8_text.h).
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool is_ascii_space(char c);
std::string_view trim(std::string_view text);
// Only A-Z change: bytes of other scripts stay as they are.
std::string to_lower(std::string_view text);
bool starts_with_nocase(std::string_view text, std::string_view prefix);
// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
int hex_digit(char c);
// Each "%" followed by two hexadecimal digits becomes that byte; a "%"
// without them stays as written. With `plus_as_space`, "+" becomes a space
// (form encoding). The result is bytes: it may not be UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_space = false);
// Lines ended by LF, CR or CRLF; the text after the last end is a line too.
std::vector<std::string_view> split_lines(std::string_view text);

} // namespace larkspan
