#pragma once
// Cookies in the Netscape cookies.txt format that browsers' export extensions
// and other download tools write: one cookie a line, seven fields separated
// by tabs (domain, include-subdomains flag, path, secure flag, expiry in
// Unix seconds, name, value); "#" starts a comment, except the "#HttpOnly_"
// prefix before a domain.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::cli {

struct NetscapeCookie {
    std::string domain; // as written, a leading "." kept
    bool include_subdomains = false;
    std::string path = "/";
    bool secure = false;
    std::int64_t expires = 0; // 0: a session cookie, never expired
    std::string name;
    std::string value;
};

// The cookies of the file's text; lines that are no cookie are skipped.
std::vector<NetscapeCookie> parse_netscape_cookies(std::string_view text);

// The Cookie header's value for a request to `url` at `now` (Unix seconds):
// the cookies whose domain, path and secure flag match and that have not
// expired, longer paths first, as "a=1; b=2"; "" when none.
std::string cookie_header_for(const std::vector<NetscapeCookie>& cookies, std::string_view url, std::int64_t now);

} // namespace larkspan::cli
