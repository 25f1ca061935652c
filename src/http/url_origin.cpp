#include "http/url_origin.h"

#include "utils/text.h"

#include <curl/curl.h>

#include <QString>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace larkspan::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string copy(text);
    curl_free(text);
    return copy;
}

UrlHandle parsed(const std::string& url)
{
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return handle;
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::optional<UrlOrigin> url_origin(std::string_view url)
{
    const UrlHandle handle = parsed(std::string(url));
    if (!handle) {
        return std::nullopt;
    }
    const auto scheme = part(handle.get(), CURLUPART_SCHEME);
    const auto host = part(handle.get(), CURLUPART_HOST);
    const auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty()) {
        return std::nullopt;
    }
    long number = 0;
    if (port) {
        try {
            number = std::stol(*port);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return UrlOrigin{to_lower(*scheme), ace_host(*host), number};
}

std::string ace_host(std::string_view host)
{
    while (host.starts_with('.')) {
        host.remove_prefix(1);
    }
    if (is_ascii(host)) {
        return to_lower(host);
    }
    // libcurl's own conversion reads the name in the locale's encoding and
    // fails under the C locale; Qt's reads UTF-8 everywhere.
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
    return ace.isEmpty() ? to_lower(host) : to_lower(ace.toStdString());
}

std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference)
{
    const UrlHandle handle = parsed(base);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return std::nullopt;
    }
    return part(handle.get(), CURLUPART_URL);
}

std::string with_ace_host(const std::string& url)
{
    if (is_ascii(url)) {
        return url;
    }
    const UrlHandle handle = parsed(url);
    const auto host = handle ? part(handle.get(), CURLUPART_HOST) : std::nullopt;
    if (!host || is_ascii(*host)) {
        return url;
    }
    const std::string ace = ace_host(*host);
    if (!is_ascii(ace) || curl_url_set(handle.get(), CURLUPART_HOST, ace.c_str(), 0) != CURLUE_OK) {
        return url;
    }
    return part(handle.get(), CURLUPART_URL).value_or(url);
}

} // namespace larkspan::http
