#pragma once
// The cookies a browser hands over for a playlist's URL, turned into the
// scoped list of the window program's message. Each name and value must be
// sendable in a Cookie header.
#include "single_instance/instance_message.h"

#include <cstddef>

namespace larkspan {

inline constexpr std::size_t MAX_HANDED_COOKIES = 300;
// Names, values, domains and paths together.
inline constexpr std::size_t MAX_HANDED_COOKIE_BYTES = 256 * 1024;

// `cookies` is the request's member (null when absent). The result is an
// array of {name, value, domain, include_subdomains, path, secure, expires}.
// Throws RefusedRequest: bad_field, missing_field or too_large.
InstanceMessage checked_cookies(const InstanceMessage& cookies);

} // namespace larkspan
