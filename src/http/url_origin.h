#pragma once
// The origin (scheme, host, port) of a URL as the HTTP client will reach it:
// the host as an A-label in lower case, the port filled in for the scheme.
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::http {

struct UrlOrigin {
    std::string scheme;
    std::string host;
    long port = 0;

    bool operator==(const UrlOrigin&) const = default;
};

// Absent for a text that is no absolute URL with a host.
std::optional<UrlOrigin> url_origin(std::string_view url);

// A host name as the client sends it: internationalised labels as A-labels,
// in lower case, a leading "." dropped. A name that cannot be converted comes
// back in lower case as written.
std::string ace_host(std::string_view host);

// `reference` (a Location value) resolved against `base` as RFC 3986 says;
// absent when either cannot be read.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference);

// The URL with an internationalised host written as A-labels; any other URL
// as it is.
std::string with_ace_host(const std::string& url);

} // namespace larkspan::http
