#include "logger/log_line_text.h"

#include <fmt/format.h>

namespace larkspan {

namespace {

bool is_c0_or_del(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Length of the UTF-8 sequence at `i` that encodes a C1 control (U+0080 to
// U+009F) or U+2028 / U+2029, and its code point; 0 when it is none of them.
std::size_t line_breaking_sequence(std::string_view text, std::size_t i, unsigned& code_point)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (byte(i) == 0xc2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
        code_point = byte(i + 1);
        return 2;
    }
    if (byte(i) == 0xe2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) {
        code_point = 0x2000u + (byte(i + 2) - 0x80u);
        return 3;
    }
    return 0;
}

bool needs_escaping(std::string_view text)
{
    unsigned ignored = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_c0_or_del(static_cast<unsigned char>(text[i])) || line_breaking_sequence(text, i, ignored) > 0)
            return true;
    }
    return false;
}

} // namespace

std::string escape_control_characters(std::string_view text)
{
    if (!needs_escaping(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned code_point = 0;
        if (const std::size_t length = line_breaking_sequence(text, i, code_point)) {
            out += fmt::format("\\u{:04x}", code_point);
            i += length;
            continue;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (is_c0_or_del(c))
            out += fmt::format("\\x{:02x}", c);
        else
            out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

namespace {

bool ends_url(unsigned char c)
{
    return c <= 0x20 || c >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')';
}

} // namespace

std::string hide_url_queries(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find("://", i);
        if (start == std::string_view::npos) {
            break;
        }
        const bool http =
            (start >= 4 && text.substr(start - 4, 4) == "http") || (start >= 5 && text.substr(start - 5, 5) == "https");
        std::size_t end = start + 3;
        while (end < text.size() && !ends_url(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        const std::size_t cut = http ? text.find_first_of("?#", start) : std::string_view::npos;
        if (cut != std::string_view::npos && cut < end) {
            out.append(text.substr(i, cut - i));
            out.append("?\u2026");
        } else {
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    out.append(text.substr(i));
    return out;
}

} // namespace larkspan
