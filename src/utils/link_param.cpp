#include "utils/link_param.h"

#include "utils/text.h"

#include <cstdint>

namespace larkspan {

namespace {

// 0-63 for a Base64 character, -1 otherwise.
int base64_digit(unsigned char c, bool url_safe)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+' || (url_safe && c == '-')) {
        return 62;
    }
    if (c == '/' || (url_safe && c == '_')) {
        return 63;
    }
    return -1;
}

std::size_t count_characters(std::string_view utf8)
{
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        count += (c & 0xC0u) != 0x80u ? 1 : 0;
    }
    return count;
}

std::optional<std::string> decode_text(std::string_view text, bool url_safe)
{
    auto bytes = decode_base64_lenient(text, url_safe);
    if (!bytes || !is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<std::string> decode_base64_lenient(std::string_view text, bool url_safe)
{
    std::string out;
    int quad_pos = 0;
    int pads = 0;
    std::uint32_t left = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            // Padding only counts once two digits of the group are in; it then
            // completes the group and ends the data.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
                return out;
            }
            continue;
        }
        const int digit = base64_digit(c, url_safe);
        if (digit < 0) {
            continue;
        }
        pads = 0;
        const auto d = static_cast<std::uint32_t>(digit);
        switch (quad_pos) {
        case 0:
            left = d;
            break;
        case 1:
            out.push_back(static_cast<char>((left << 2) | (d >> 4)));
            left = d & 0x0Fu;
            break;
        case 2:
            out.push_back(static_cast<char>((left << 4) | (d >> 2)));
            left = d & 0x03u;
            break;
        default:
            out.push_back(static_cast<char>((left << 6) | d));
            left = 0;
            break;
        }
        quad_pos = (quad_pos + 1) % 4;
    }
    if (quad_pos != 0) {
        return std::nullopt;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if (c < 0x80u) {
            ++i;
            continue;
        } else if ((c & 0xE0u) == 0xC0u) {
            extra = 1, code = c & 0x1Fu, minimum = 0x80u;
        } else if ((c & 0xF0u) == 0xE0u) {
            extra = 2, code = c & 0x0Fu, minimum = 0x800u;
        } else if ((c & 0xF8u) == 0xF0u) {
            extra = 3, code = c & 0x07u, minimum = 0x10000u;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < minimum || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool is_plain_url_value(std::string_view value)
{
    const std::string head = to_lower(value.substr(0, 6));
    return head.starts_with("http:") || head.starts_with("https:");
}

std::string restore_scheme_slashes(std::string_view url)
{
    if (!is_plain_url_value(url)) {
        return std::string(url);
    }
    const std::size_t colon = url.find(':');
    const std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        return std::string(url);
    }
    const std::string_view after = rest.starts_with('/') ? rest.substr(1) : rest;
    return std::string(url.substr(0, colon + 1)) + "//" + std::string(after);
}

std::string decode_protocol_param(const std::optional<std::string>& value)
{
    if (!value) {
        return "";
    }
    std::string text(trim(*value));
    if (text.empty()) {
        return "";
    }
    for (char& c : text) {
        if (c == ' ') {
            c = '+';
        }
    }
    if (is_plain_url_value(text)) {
        // Like a decoded value, a plain one is text or nothing.
        return is_valid_utf8(text) ? restore_scheme_slashes(text) : std::string();
    }
    text.append((4 - count_characters(text) % 4) % 4, '=');
    if (auto decoded = decode_text(text, true)) {
        return *decoded;
    }
    if (auto decoded = decode_text(text, false)) {
        return *decoded;
    }
    return "";
}

} // namespace larkspan
