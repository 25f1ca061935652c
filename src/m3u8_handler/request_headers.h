#pragma once
#include "http/http_client.h"
#include "http/request_context.h"

#include <optional>
#include <string>

namespace larkspan {

// The headers of playlist, key and segment requests: the User-Agent always,
// Referer and Origin when given and not empty: the headers that every host
// may see. A request context replaces the User-Agent and the Referer with its
// own when it has them, then adds its headers but the secret ones (its
// cookies and http::is_secret_header names go with http::SiteSecrets); one
// named like a header above (in any letter case) takes that header's place
// instead of being sent twice.
http::Headers make_request_headers(const std::optional<std::string>& referer, const std::optional<std::string>& origin,
                                   const std::optional<http::RequestContext>& context = std::nullopt);

} // namespace larkspan
