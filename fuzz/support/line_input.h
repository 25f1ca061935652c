#pragma once
// Inputs that are plain text lines, so seeds read like what they stand for.
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::fuzz {

// Split at '\n'; a last line without one counts too. Other bytes, NUL
// included, stay in their line.
inline std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace larkspan::fuzz
