#pragma once
// What a task's requests carry that belongs to certain sites only: its
// cookies, each sent where its domain and path match, and the user's secret
// headers (Authorization, tokens, ...), sent only to the origin (scheme, host
// and port) of the playlist they were given with. The client asks for them
// anew at every hop of a redirect.
#include "http/cookie_jar.h"
#include "http/http_client.h"
#include "http/request_context.h"
#include "http/url_origin.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::http {

class SiteSecrets {
public:
    // `origin_headers` go to `origin_url`'s origin only; the jar starts empty.
    SiteSecrets(std::string_view origin_url, Headers origin_headers);

    // For a task's playlist: the context's Cookie value and Cookie header
    // lines become cookies of the playlist's host and its subdomains, its
    // cookie-file cookies keep their own scope, and its other secret headers
    // go to the playlist's origin.
    static std::shared_ptr<SiteSecrets> for_playlist(std::string_view playlist_url,
                                                     const std::optional<RequestContext>& context);

    CookieJar& cookies() { return jar_; }
    const CookieJar& cookies() const { return jar_; }

    // The secret headers for a request to `url`: all of them at the origin
    // they were given for, none elsewhere.
    Headers headers_for(std::string_view url) const;

private:
    std::optional<UrlOrigin> origin_;
    Headers headers_;
    CookieJar jar_;
};

} // namespace larkspan::http
