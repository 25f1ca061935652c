#include "http/site_secrets.h"

#include "utils/text.h"

#include <utility>

namespace larkspan::http {

SiteSecrets::SiteSecrets(std::string_view origin_url, Headers origin_headers)
    : origin_(url_origin(origin_url)), headers_(std::move(origin_headers))
{
}

std::shared_ptr<SiteSecrets> SiteSecrets::for_playlist(std::string_view playlist_url,
                                                       const std::optional<RequestContext>& context)
{
    Headers secret_headers;
    std::vector<std::string_view> cookie_values;
    if (context) {
        if (context->cookie) {
            cookie_values.emplace_back(*context->cookie);
        }
        for (const auto& [name, value] : context->headers) {
            if (to_lower(name) == "cookie") {
                cookie_values.emplace_back(value);
            } else if (is_secret_header(name)) {
                secret_headers.emplace_back(name, value);
            }
        }
    }
    auto secrets = std::make_shared<SiteSecrets>(playlist_url, std::move(secret_headers));
    if (secrets->origin_) {
        for (const std::string_view value : cookie_values) {
            secrets->jar_.add_for_host(value, secrets->origin_->host);
        }
    }
    if (context && context->cookies) {
        secrets->jar_.add(*context->cookies);
    }
    return secrets;
}

Headers SiteSecrets::headers_for(std::string_view url) const
{
    if (headers_.empty() || !origin_ || url_origin(url) != origin_) {
        return {};
    }
    return headers_;
}

} // namespace larkspan::http
