#pragma once
// The cookies of one task: libcurl's own cookie engine on a share handle, so
// that every request of the task (on any thread) sends the cookies whose
// domain, path, secure flag and expiry match its URL (RFC 6265), and keeps
// the ones its answers set for the requests after it.
#include "http/cookie.h"

#include <memory>
#include <string_view>
#include <vector>

namespace larkspan::http {

class CookieJar {
public:
    // Throws std::runtime_error when libcurl cannot make the share handle.
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Adds each cookie, replacing one of the same name, domain and path. The
    // domain is compared as an A-label; a path is taken percent-encoded as a
    // request path is (bytes outside ASCII become %XX). A cookie without a
    // name or domain, or with a tab or line break anywhere, is left out.
    void add(const std::vector<Cookie>& cookies);

    // The cookies of a Cookie header value ("a=1; b=2"), for `host` and its
    // subdomains, every path, both schemes, until the task ends.
    void add_for_host(std::string_view cookie_value, std::string_view host);

    // Makes the libcurl easy handle `easy` use this jar. The jar must outlive
    // the handle's transfers.
    void attach(void* easy) const;

private:
    struct Share;
    std::unique_ptr<Share> share_;
};

} // namespace larkspan::http
