#include "cli/netscape_cookies.h"

#include "utils/text.h"

#include <charconv>

namespace larkspan::cli {

namespace {

constexpr std::string_view HTTP_ONLY_PREFIX = "#HttpOnly_";

std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

bool is_true(std::string_view flag)
{
    return flag == "TRUE" || flag == "true";
}

} // namespace

std::vector<NetscapeCookie> parse_netscape_cookies(std::string_view text)
{
    std::vector<NetscapeCookie> cookies;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with(HTTP_ONLY_PREFIX))
            line.remove_prefix(HTTP_ONLY_PREFIX.size());
        else if (line.starts_with('#') || trim(line).empty())
            continue;
        const auto fields = split_tabs(line);
        if (fields.size() != 7 || fields[0].empty() || fields[5].empty())
            continue;
        NetscapeCookie cookie;
        cookie.domain = std::string(fields[0]);
        cookie.include_subdomains = is_true(fields[1]);
        cookie.path = fields[2].empty() ? std::string("/") : std::string(fields[2]);
        cookie.secure = is_true(fields[3]);
        const auto [ptr, error] =
            std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), cookie.expires);
        if (error != std::errc{} || ptr != fields[4].data() + fields[4].size())
            continue;
        cookie.name = std::string(fields[5]);
        cookie.value = std::string(fields[6]);
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

} // namespace larkspan::cli
