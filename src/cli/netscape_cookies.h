#pragma once
// Cookies in the Netscape cookies.txt format that browsers' export extensions
// and other download tools write: one cookie a line, seven fields separated
// by tabs (domain, include-subdomains flag, path, secure flag, expiry in
// Unix seconds, name, value); "#" starts a comment, except the "#HttpOnly_"
// prefix before a domain.
#include "http/cookie.h"

#include <string_view>
#include <vector>

namespace larkspan::cli {

using NetscapeCookie = http::Cookie;

// The cookies of the file's text; lines that are no cookie are skipped. Each
// keeps its scope: the HTTP client's cookie jar matches it per request.
std::vector<NetscapeCookie> parse_netscape_cookies(std::string_view text);

} // namespace larkspan::cli
