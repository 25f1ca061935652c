#pragma once
// One cookie with the scope that a cookies.txt line gives it (RFC 6265's
// domain, host-only or with subdomains, path, secure flag and expiry).
#include <cstdint>
#include <string>

namespace larkspan::http {

struct Cookie {
    std::string domain; // a host name or address, U-label or A-label, a leading "." allowed
    bool include_subdomains = false;
    std::string path = "/";
    bool secure = false;      // sent over HTTPS only
    std::int64_t expires = 0; // Unix seconds; 0: a session cookie, never expired
    std::string name;
    std::string value;

    bool operator==(const Cookie&) const = default;
};

} // namespace larkspan::http
