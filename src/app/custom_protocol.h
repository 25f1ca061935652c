#pragma once
// Links of the scheme: larkspan://download?url=..&title=..&site=..&pageurl=..
// with each value in Base64.
#include "single_instance/instance_message.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan {

inline constexpr std::string_view PROTOCOL_PREFIX = "larkspan://";
inline constexpr std::string_view PROTOCOL_PATH = "download?";

// The four values of a link, decoded.
struct ProtocolParams {
    std::string m3u8_url;
    std::optional<std::string> title;
    std::optional<std::string> site;
    std::optional<std::string> pageurl;
};

// Case-sensitive test of the prefix.
bool is_protocol_link(std::string_view link);

// The query of a link: the prefix cut off by length (callers have tested it),
// then a leading "download?".
std::string protocol_link_query(std::string_view link);

// Form-encoded query reading: pairs split at "&", name and value at the first
// "=", "+" as a blank, %XX as bytes read as UTF-8 (U+FFFD where they are not);
// pairs without "=" or with an empty value are dropped.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The link's values, or nothing when it has no `url` value.
std::optional<ProtocolParams> handle_custom_protocol(const std::string& query);

// The page URL when present and not empty, otherwise the site.
std::optional<std::string> protocol_referer(const std::optional<std::string>& pageurl,
                                            const std::optional<std::string>& site);

// The "launch_with_url" message that a second instance forwards.
InstanceMessage launch_with_url_message(const ProtocolParams& params);

} // namespace larkspan
