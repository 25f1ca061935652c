#pragma once
// What a task's requests carry beyond our own headers, as the web page had
// it: a User-Agent, cookies, a referer and headers of the user's choice.
// Cookie and authorization values are secrets: they reach the server and
// nothing else (log them through describe_for_log).
#include "http/cookie.h"
#include "http/http_client.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::http {

// The most bytes the context's header lines may take in all. A link's
// context travels in one message between instances (1 MiB at most), JSON
// escaping may double it, and the playlist URL and title travel beside it.
inline constexpr std::size_t MAX_REQUEST_CONTEXT_BYTES = 256 * 1024;

struct RequestContext {
    std::optional<std::string> user_agent{}; // replaces ours
    std::optional<std::string> cookie{};     // the Cookie header's value
    std::optional<std::string> referer{};    // overrides the page's or site's
    Headers headers{};                       // more headers, in the order given
    // With a scope of their own (a cookies.txt); shared, as a whole browser
    // export may be large and task records are copied often.
    std::shared_ptr<const std::vector<Cookie>> cookies{};

    bool empty() const
    {
        return !user_agent && !cookie && !referer && headers.empty() && (!cookies || cookies->empty());
    }
    bool operator==(const RequestContext&) const = default;
};

// A context value or header text that cannot be sent; what() is a catalogued
// text that names what is wrong (never a value: it may be a secret).
class RequestContextRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nothing when every name and value may be sent as given; otherwise the
// catalogued text for the first fault: a control character (CR, LF, NUL, ...)
// in a value, a name that is no RFC 9110 token, a header the client sets
// itself (Host, Range, ...), a scoped cookie with a control character, or
// more than MAX_REQUEST_CONTEXT_BYTES in all.
std::optional<std::string> validate(const RequestContext& context);

// The free "Headers" text: one "Name: value" per line (LF or CRLF), blank
// lines ignored, white space around the line and the value dropped. Throws
// RequestContextRefused for a line without a colon or with nothing before it.
Headers parse_header_lines(std::string_view text);
// Back to the text: "Name: value" lines joined by "\n".
std::string format_header_lines(const Headers& headers);

// A context from the texts a link or a form gives, absent values left absent
// and an empty header text giving no headers. Throws RequestContextRefused
// when validate() or parse_header_lines() refuses.
RequestContext make_request_context(std::optional<std::string> user_agent, std::optional<std::string> cookie,
                                    std::optional<std::string> referer, std::string_view header_text);

// Cookie, Authorization, Proxy-Authorization and any name that contains
// "token", "auth", "key", "session", "cookie", "secret" or "password", in
// any letter case.
bool is_secret_header(std::string_view name);

// "Cookie: (3 values)" for a cookie value, "(hidden)" for other secrets.
std::string describe_header_for_log(std::string_view name, std::string_view value);

// One line for the application log and the running log, without secrets:
// "User-Agent: X | Referer: Y | Cookie: (2 values) | Authorization: (hidden)",
// and "Cookie file: (5 cookies)" for scoped cookies.
// Empty for an empty context.
std::string describe_for_log(const RequestContext& context);

// The same for a free header text as it came (lines that are no header are
// hidden as a whole).
std::string describe_header_lines_for_log(std::string_view text);

} // namespace larkspan::http
