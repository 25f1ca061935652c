#include "m3u8_handler/request_headers.h"

#include "constants/constants.h"
#include "utils/text.h"

#include <algorithm>

namespace larkspan {

namespace {

// Replaces the header of that name (any letter case), or appends it.
void put_header(http::Headers& headers, const std::string& name, const std::string& value)
{
    const std::string lower = to_lower(name);
    const auto same = std::find_if(headers.begin(), headers.end(),
                                   [&](const auto& header) { return to_lower(header.first) == lower; });
    if (same == headers.end()) {
        headers.emplace_back(name, value);
    } else {
        *same = {name, value};
    }
}

} // namespace

http::Headers make_request_headers(const std::optional<std::string>& referer, const std::optional<std::string>& origin,
                                   const std::optional<http::RequestContext>& context)
{
    const bool own_agent = context && context->user_agent && !context->user_agent->empty();
    http::Headers headers{{"User-Agent", own_agent ? *context->user_agent : std::string(USER_AGENT)}};
    const bool own_referer = context && context->referer && !context->referer->empty();
    const std::optional<std::string>& sent_referer = own_referer ? context->referer : referer;
    if (sent_referer && !sent_referer->empty()) {
        headers.emplace_back("Referer", *sent_referer);
    }
    if (origin && !origin->empty()) {
        headers.emplace_back("Origin", *origin);
    }
    if (!context) {
        return headers;
    }
    const std::size_t ours = headers.size();
    for (const auto& [name, value] : context->headers) {
        // Cookies and secrets travel in the site secrets, scoped per request.
        if (http::is_secret_header(name)) {
            continue;
        }
        const std::string lower = to_lower(name);
        const bool named_like_ours = std::any_of(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(ours),
                                                 [&](const auto& header) { return to_lower(header.first) == lower; });
        if (named_like_ours) {
            put_header(headers, name, value);
        } else {
            headers.emplace_back(name, value);
        }
    }
    return headers;
}

} // namespace larkspan
