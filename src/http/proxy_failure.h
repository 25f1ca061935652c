#pragma once
// Telling a proxy's failure from the site's. A proxy is named when it cannot
// be reached, when it refuses the request's credentials (407; 401 as
// tinyproxy answers a wrong password), and when no byte of an answer came
// back through it; any other answer is the site's.
#include "http/proxy_settings.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace larkspan::http {

// Puts the options on a request's handle.
void set_proxy_options(CURL* easy, const CurlProxyOptions& proxy);

// After a request through `proxy` (its `shown` not empty) ended with `code`:
// the failure's catalogued text, naming the proxy's host and port only, or
// nothing when the outcome is the site's. It is reported with no status: a
// status is the site's (callers show "HTTP 401" for it and renew signed
// addresses). A 401 that a forwarding proxy may have written itself is
// checked with one CONNECT to the same host and port, bounded by
// `connect_timeout`.
struct ProxyFailure {
    std::string text;   // catalogued, in the user's language
    std::string detail; // curl's own words, for the log
};

std::optional<ProxyFailure> proxy_failure(CURL* easy, CURLcode code, const CurlProxyOptions& proxy,
                                          const std::string& url, std::chrono::seconds connect_timeout,
                                          const char* error_buffer);

} // namespace larkspan::http
