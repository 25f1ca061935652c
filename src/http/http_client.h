#pragma once
// The program's one HTTP client (GET only). Every call stands alone: a fresh
// connection, nothing carried over from an earlier request but the cookies
// of the options' site secrets. Redirects are followed here, hop by hop, so
// that each hop gets the secrets of its own URL.
//
// Failures:
//   HttpError       - an HTTP failure: the connection cannot be made or breaks
//                     off, a time-out, a TLS failure, too many redirects, a
//                     malformed or unsupported URL (only http and https are
//                     allowed, also for redirects), or a status of 400 or above.
//                     A proxy that cannot be reached, refuses the request
//                     or lets no byte of an answer through fails with a
//                     text that names it (host:port) and status 0.
//   TransferAborted - the body sink asked to stop. Not an HTTP failure.
//   RequestStopped  - the request's abort_if turned true. Not an HTTP failure.
//   Anything a sink or head handler throws is passed on unchanged.
#include "http/proxy_settings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::http {

class RateLimiter;
class SiteSecrets;

// Request headers in the order sent, e.g. {{"User-Agent", "..."}}.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
    Headers headers;
    // Bounds making the connection (DNS, TCP, TLS handshake).
    std::chrono::seconds connect_timeout{10};
    // Bounds each wait for data: the transfer fails when no byte arrives for
    // this long (checked about once a second, so it may take up to two
    // seconds more). A slow but flowing transfer is never cut off.
    std::chrono::seconds stall_timeout{30};
    // Redirects followed at most; one more is an HttpError.
    long max_redirects = 10;
    // TLS peers are verified against the system's CAs; a non-empty path
    // replaces them with this PEM bundle (tests with their own CA).
    std::filesystem::path ca_bundle;
    // Asks for gzip, deflate or brotli bodies and hands them on decoded.
    bool accept_compressed = false;
    // Polled while the request runs, as data arrives and at least about once
    // a second when none does: true ends it at once with RequestStopped.
    std::function<bool()> abort_if;
    // System by default: the proxies of the environment, as curl reads them.
    ProxySettings proxy;
    // Shared by every request it is given to; null: no limit. The body waits
    // for it chunk by chunk, and abort_if still ends a request that waits.
    std::shared_ptr<RateLimiter> rate_limiter;
    // Cookies and secret headers, sent only where they belong (see
    // site_secrets.h); shared by the requests of a task. Null: none.
    std::shared_ptr<SiteSecrets> secrets;

    // Connect and stall time-outs both set to `timeout`.
    static RequestOptions with_timeout(std::chrono::seconds timeout, Headers headers = {});
};

struct Response {
    long status = 0;
    std::string content_type;                    // as sent; empty when absent
    std::optional<std::uint64_t> content_length; // absent when unknown
    std::string final_url;                       // after redirects
    std::string accept_ranges;                   // the Accept-Ranges header ("bytes"); empty when absent
    std::string content_range;                   // the Content-Range header of a 206; empty when absent
    std::string body;                            // empty when streamed to a sink
};

// Receives the body chunk by chunk; returning false aborts the transfer
// (TransferAborted).
using BodySink = std::function<bool(std::string_view chunk)>;
// Called once, before the first chunk, with the response head (body empty).
using HeadHandler = std::function<void(const Response& head)>;

// what() is the failure's text in the user's language (failure_text.h); the
// raw detail with the URL goes to the log.
class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& message, std::string url, long status, std::string detail = {});
    const std::string& url() const noexcept { return url_; }
    // The response status for a status failure, 0 when none was received.
    long status() const noexcept { return status_; }
    // curl's own words and the URL; the message itself when none was given.
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string url_;
    long status_;
    std::string detail_;
};

class TransferAborted : public std::runtime_error {
public:
    explicit TransferAborted(const std::string& url);
};

class RequestStopped : public std::runtime_error {
public:
    explicit RequestStopped(const std::string& url);
};

// GET with the body held in memory.
Response get(const std::string& url, const RequestOptions& options = {});

// GET with the body streamed to `sink`; the returned Response has no body.
// A status of 400 or above fails before any byte reaches the sink.
Response get_to_sink(const std::string& url, const BodySink& sink, const RequestOptions& options = {},
                     const HeadHandler& on_head = {});

// The charset parameter of a Content-Type value, lower-cased, without quotes;
// empty when there is none. "text/plain; charset=\"ISO-8859-1\"" -> "iso-8859-1".
std::string charset_of(std::string_view content_type);

} // namespace larkspan::http
