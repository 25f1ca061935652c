#include "utils/utf8_text.h"

#include <algorithm>

namespace larkspan {

namespace {

std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Length of a well-formed sequence at `pos`, or 1 for a stray byte.
std::size_t char_length(std::string_view text, std::size_t pos)
{
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[pos]));
    if (length == 1 || pos + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

char32_t decode(std::string_view text, std::size_t pos, std::size_t length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    switch (length) {
    case 2:
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    default:
        return byte(0);
    }
}

// Unicode's White_Space property, as QChar::isSpace has it.
bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::vector<std::size_t> utf8_char_offsets(std::string_view text)
{
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size(); pos += char_length(text, pos))
        offsets.push_back(pos);
    return offsets;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += char_length(text, pos))
        ++count;
    return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count)
{
    const auto offsets = utf8_char_offsets(text);
    return std::string(count >= offsets.size() ? text : text.substr(0, offsets[count]));
}

std::string utf8_suffix(std::string_view text, std::size_t count)
{
    const auto offsets = utf8_char_offsets(text);
    return std::string(count >= offsets.size() ? text : text.substr(offsets[offsets.size() - count]));
}

std::string utf8_trim(std::string_view text)
{
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = char_length(text, pos);
        if (!is_space(decode(text, pos, length))) {
            begin = std::min(begin, pos);
            end = pos + length;
        }
        pos += length;
    }
    return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

} // namespace larkspan
