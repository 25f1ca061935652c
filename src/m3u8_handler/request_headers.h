#pragma once
#include "http/http_client.h"

#include <optional>
#include <string>

namespace larkspan {

// The headers of playlist, key and segment requests: the User-Agent always,
// Referer and Origin when given and not empty.
http::Headers make_request_headers(const std::optional<std::string>& referer, const std::optional<std::string>& origin);

} // namespace larkspan
