#pragma once
// Links of the scheme: larkspan://download?url=..&title=..&site=..&pageurl=..
// with each value in Base64, and optionally the request context of the page:
// cookie, ua (User-Agent), referer and headers ("Name: value" lines). Some
// browsers hand the link over without the "//": larkspan:download?url=..
#include "http/request_context.h"
#include "single_instance/instance_message.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan {

inline constexpr std::string_view PROTOCOL_PREFIX = "larkspan://";
inline constexpr std::string_view PROTOCOL_SHORT_PREFIX = "larkspan:";
inline constexpr std::string_view PROTOCOL_PATH = "download?";

// The values of a link, decoded.
struct ProtocolParams {
    std::string m3u8_url;
    std::optional<std::string> title;
    std::optional<std::string> site;
    std::optional<std::string> pageurl;
    // Absent when the link brought none of cookie, ua, referer and headers.
    std::optional<http::RequestContext> request_context{};
};

// A link read: its values, or the catalogued reason why it is refused (a
// request context value that may not be sent), or neither when it has no
// `url` value.
struct ProtocolLink {
    std::optional<ProtocolParams> params;
    std::optional<std::string> refusal;
};

// Case-sensitive test of the prefix, with or without the "//".
bool is_protocol_link(std::string_view link);

// What the program's first argument asks for, as a link: a link of the
// scheme as it is, or a plain http(s) address (as open-with launchers pass
// one, its "//" restored) as the link that hands over just that address.
// Nothing for any other argument (a file, an option).
std::optional<std::string> launch_argument_link(std::string_view argument);

// The query of a link: the prefix cut off (callers have tested it), then a
// leading "download?".
std::string protocol_link_query(std::string_view link);

// Form-encoded query reading: pairs split at "&", name and value at the first
// "=", "+" as a blank, %XX as bytes read as UTF-8 (U+FFFD where they are not);
// pairs without "=" or with an empty value are dropped.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Reads and logs a link's query (secrets described, never written out); a
// refusal is logged as a failure.
ProtocolLink read_protocol_link(const std::string& query);

// The link's values, or nothing when it has no `url` value or is refused.
std::optional<ProtocolParams> handle_custom_protocol(const std::string& query);

// The page URL when present and not empty, otherwise the site.
std::optional<std::string> protocol_referer(const std::optional<std::string>& pageurl,
                                            const std::optional<std::string>& site);

// The "launch_with_url" message that a second instance forwards. A request
// context adds "cookie", "ua", "referer" and "headers" after the others.
InstanceMessage launch_with_url_message(const ProtocolParams& params);

// The request context a "launch_with_url" message carries; absent when it
// has none of the four members (as from an older instance). Throws
// http::RequestContextRefused when a value may not be sent.
std::optional<http::RequestContext> launch_request_context(const InstanceMessage& message);

} // namespace larkspan
