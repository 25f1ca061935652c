#include "app/browser_handover.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "ui/ui_text.h"

#include <QString>
#include <QUrl>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace larkspan {

namespace {

// A present, non-empty text member; anything else counts as absent.
std::optional<std::string> text_of(const InstanceMessage& message, const char* name)
{
    const auto found = message.find(name);
    if (found == message.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Tolerant: a browser's serialised URL may keep characters ("|", "^") that a
// strict reading refuses.
bool is_http_url(const std::string& text)
{
    const QUrl url(QString::fromStdString(text));
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// A page or frame address counts only as an http(s) one: "about:srcdoc" or a
// local file names no site to send as Referer or to keep alive.
std::optional<std::string> http_text_of(const InstanceMessage& message, const char* name)
{
    std::optional<std::string> text = text_of(message, name);
    return text && is_http_url(*text) ? text : std::nullopt;
}

[[noreturn]] void malformed_cookies()
{
    throw HandoverRefused(i18n()("browser_cookies_malformed"));
}

const std::string& text_field(const InstanceMessage& cookie, const char* name)
{
    const auto found = cookie.find(name);
    if (found == cookie.end() || !found->is_string()) {
        malformed_cookies();
    }
    return found->get_ref<const std::string&>();
}

bool flag_field(const InstanceMessage& cookie, const char* name)
{
    const auto found = cookie.find(name);
    if (found == cookie.end() || found->is_null()) {
        return false;
    }
    if (!found->is_boolean()) {
        malformed_cookies();
    }
    return found->get<bool>();
}

// Unix seconds; a browser may give a fraction. 0: a session cookie.
std::int64_t expiry_field(const InstanceMessage& cookie)
{
    const auto found = cookie.find("expires");
    if (found == cookie.end() || found->is_null()) {
        return 0;
    }
    if (!found->is_number() || found->get<double>() < 0) {
        malformed_cookies();
    }
    const double seconds = found->get<double>();
    return seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(seconds);
}

http::Cookie cookie_of(const InstanceMessage& entry)
{
    if (!entry.is_object()) {
        malformed_cookies();
    }
    http::Cookie cookie;
    cookie.name = text_field(entry, "name");
    cookie.value = text_field(entry, "value");
    std::string_view domain = text_field(entry, "domain");
    if (domain.starts_with('.')) {
        domain.remove_prefix(1);
    }
    cookie.domain = std::string(domain);
    if (cookie.domain.empty()) {
        malformed_cookies();
    }
    cookie.include_subdomains = flag_field(entry, "include_subdomains");
    if (const auto path = entry.find("path"); path != entry.end() && !path->is_null()) {
        // A path that names none counts as the whole site's.
        const std::string& given = text_field(entry, "path");
        cookie.path = given.starts_with('/') ? given : cookie.path;
    }
    cookie.secure = flag_field(entry, "secure");
    cookie.expires = expiry_field(entry);
    return cookie;
}

http::RequestContext context_of(const InstanceMessage& message, std::vector<http::Cookie> cookies)
{
    http::RequestContext context;
    context.user_agent = text_of(message, "ua");
    context.referer = text_of(message, "referer");
    // An opaque origin ("null") names none.
    if (const auto origin = text_of(message, "origin"); origin && *origin != "null") {
        context.headers.emplace_back("Origin", *origin);
    }
    if (!cookies.empty()) {
        context.cookies = std::make_shared<const std::vector<http::Cookie>>(std::move(cookies));
    }
    if (auto refusal = http::validate(context)) {
        throw HandoverRefused(*refusal);
    }
    return context;
}

HandedPlaylistPtr handed_playlist_of(const InstanceMessage& message, const std::string& url)
{
    const std::optional<std::string> text = text_of(message, "playlist_text");
    if (!text) {
        return nullptr;
    }
    if (text->size() > MAX_HANDED_PLAYLIST_BYTES) {
        logger().warn("浏览器交来的播放列表过大 ({} 字节)，不予采用", text->size());
        return nullptr;
    }
    return make_handed_playlist(url, *text);
}

} // namespace

std::vector<http::Cookie> handed_cookies(const InstanceMessage& message)
{
    const auto found = message.find("cookies");
    if (found == message.end() || found->is_null()) {
        return {};
    }
    if (!found->is_array() || found->size() > MAX_HANDED_COOKIES) {
        malformed_cookies();
    }
    std::vector<http::Cookie> cookies;
    cookies.reserve(found->size());
    for (const InstanceMessage& entry : *found) {
        cookies.push_back(cookie_of(entry));
    }
    return cookies;
}

DownloadRequest browser_download_request(const InstanceMessage& message)
{
    const std::optional<std::string> url = text_of(message, "m3u8_url");
    if (!url || !is_http_url(*url)) {
        throw HandoverRefused(i18n()("browser_url_refused"));
    }
    http::RequestContext context = context_of(message, handed_cookies(message));
    const std::optional<std::string> page_url = http_text_of(message, "pageurl");
    std::optional<std::string> site_referer = context.referer;
    if (!site_referer) {
        site_referer = http_text_of(message, "frame_url");
    }
    if (!site_referer) {
        site_referer = page_url;
    }
    DownloadRequest request;
    request.m3u8_url = QString::fromStdString(*url);
    request.save_filename = QString::fromStdString(text_of(message, "title").value_or(""));
    request.site_referer = qstring_from_optional(site_referer);
    request.page_url = qstring_from_optional(page_url);
    if (!context.empty()) {
        request.request_context = std::move(context);
    }
    request.from_browser = true;
    request.handed_playlist = handed_playlist_of(message, *url);
    return request;
}

} // namespace larkspan
