#include "cli/netscape_cookies.h"

#include "utils/text.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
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

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool domain_matches(const NetscapeCookie& cookie, const std::string& host)
{
    const bool leading_dot = cookie.domain.starts_with('.');
    const std::string domain = lower(leading_dot ? cookie.domain.substr(1) : cookie.domain);
    if (domain.empty())
        return false;
    if (host == domain)
        return true;
    return (cookie.include_subdomains || leading_dot) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265's path-match.
bool path_matches(const std::string& cookie_path, const std::string& request_path)
{
    if (cookie_path.empty() || cookie_path == request_path)
        return true;
    if (!request_path.starts_with(cookie_path))
        return false;
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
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

std::string cookie_header_for(const std::vector<NetscapeCookie>& cookies, std::string_view url, std::int64_t now)
{
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    const std::string host = lower(parsed.host().toStdString());
    const bool https = parsed.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
    const std::string path = parsed.path().isEmpty() ? std::string(1, '/') : parsed.path().toStdString();
    std::vector<const NetscapeCookie*> matching;
    for (const auto& cookie : cookies) {
        if ((cookie.expires != 0 && cookie.expires <= now) || (cookie.secure && !https) ||
            !domain_matches(cookie, host) || !path_matches(cookie.path, path))
            continue;
        matching.push_back(&cookie);
    }
    std::stable_sort(matching.begin(), matching.end(),
                     [](const auto* a, const auto* b) { return a->path.size() > b->path.size(); });
    std::string header;
    for (const auto* cookie : matching) {
        if (!header.empty())
            header += "; ";
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}

} // namespace larkspan::cli
