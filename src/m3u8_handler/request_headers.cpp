#include "m3u8_handler/request_headers.h"

#include "constants/constants.h"

namespace larkspan {

http::Headers make_request_headers(const std::optional<std::string>& referer, const std::optional<std::string>& origin)
{
    http::Headers headers{{"User-Agent", std::string(USER_AGENT)}};
    if (referer && !referer->empty()) {
        headers.emplace_back("Referer", *referer);
    }
    if (origin && !origin->empty()) {
        headers.emplace_back("Origin", *origin);
    }
    return headers;
}

} // namespace larkspan
