/*
 * Keeps a task's cookies in a libcurl share handle, which every easy handle passed to attach()
 * reads from and writes to. add() drops cookies that cannot be written as one line, formats the
 * rest and loads them through a short-lived easy handle attached to the same share. add_for_host()
 * splits a header value into cookies and hands them to add(). Transfers may run on several
 * threads, so libcurl guards the store through the lock callbacks set in the constructor.
 */
#include "http/cookie_jar.h"

#include "http/url_origin.h"
#include "utils/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

namespace larkspan::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

bool has_line_breaking(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters, so UTF-8 text would be refused without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A request path as curl sends it: bytes outside printable ASCII escaped.
std::string encoded_path(std::string_view path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // A space is escaped too. "%" is kept, so a path that is already escaped is not escaped
        // twice; "/é" in UTF-8 becomes "/%C3%A9".
        if (byte > 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    // An empty path becomes "/", and "a" becomes "/a".
    return out.empty() || out.front() != '/' ? "/" + out : out;
}

// One line of the Netscape cookie file format, as CURLOPT_COOKIELIST reads it.
std::string netscape_line(const Cookie& cookie)
{
    const auto flag = [](bool on) { return on ? std::string("TRUE") : std::string("FALSE"); };
    // A leading dot is the old way of writing "and its subdomains".
    const bool subdomains = cookie.include_subdomains || cookie.domain.starts_with('.');
    // Seven fields parted by tabs, so a tab inside one would shift the rest: can_add() has to pass
    // the cookie first. A negative expiry is written as 0, which makes it a session cookie.
    return ace_host(cookie.domain) + '\t' + flag(subdomains) + '\t' + encoded_path(cookie.path) + '\t' +
           flag(cookie.secure) + '\t' + std::to_string(std::max<std::int64_t>(cookie.expires, 0)) + '\t' + cookie.name +
           '\t' + cookie.value;
}

bool can_add(const Cookie& cookie)
{
    // ";" ends a cookie in a Cookie header and the first "=" ends its name, so neither may be in
    // the name. The value may hold "=" but not ";".
    return !trim(cookie.domain).empty() && !cookie.name.empty() &&
           cookie.name.find_first_of("=;") == std::string::npos && !has_line_breaking(cookie.domain) &&
           !has_line_breaking(cookie.path) && !has_line_breaking(cookie.name) && !has_line_breaking(cookie.value) &&
           cookie.value.find(';') == std::string::npos;
}

} // namespace

// libcurl keeps this object's address as the callbacks' user data, so it must not move while the
// handle lives; CookieJar holds it by pointer.
struct CookieJar::Share {
    CURLSH* handle = nullptr;
    // One lock per kind of shared data; curl takes them from every thread
    // that runs a transfer of the task.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        // The access kind is ignored: readers take the mutex exclusively, just as writers do.
        static_cast<Share*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Share*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

CookieJar::CookieJar() : share_(std::make_unique<Share>())
{
    static std::once_flag once;
    // Runs once for the process, however many jars are made; a second thread waits here until it
    // is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share_->handle = curl_share_init();
    if (share_->handle == nullptr) {
        throw std::runtime_error("cannot create a cookie store");
    }
    // The callbacks and their user data are set before any easy handle can be attached, so no
    // access to the store goes unlocked.
    curl_share_setopt(share_->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_->handle, CURLSHOPT_USERDATA, share_.get());
    // Cookies are the one kind of data shared here; this code does not share connections or the
    // DNS cache.
    curl_share_setopt(share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar()
{
    // libcurl refuses to free a share that an easy handle still uses, so those handles must be
    // cleaned up first. The mutexes are still there for this call, as `share_` is destroyed after
    // the body.
    curl_share_cleanup(share_->handle);
}

void CookieJar::add(const std::vector<Cookie>& cookies)
{
    std::unique_ptr<CURL, EasyDeleter> loader(curl_easy_init());
    if (!loader) {
        throw std::runtime_error("cannot create a cookie loader");
    }
    // Must come before the lines are loaded: they then go into the shared store and outlive
    // `loader`, which never makes a transfer.
    attach(loader.get());
    for (const Cookie& cookie : cookies) {
        if (can_add(cookie)) {
            curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, netscape_line(cookie).c_str());
        }
    }
}

void CookieJar::add_for_host(std::string_view cookie_value, std::string_view host)
{
    std::vector<Cookie> cookies;
    while (!cookie_value.empty()) {
        const std::size_t end = cookie_value.find(';');
        // Without a ";" `end` is npos and substr takes all that is left. Empty parts, as in "a=1;;
        // b=2", are skipped.
        const std::string_view pair = trim(cookie_value.substr(0, end));
        cookie_value = end == std::string_view::npos ? std::string_view() : cookie_value.substr(end + 1);
        if (pair.empty()) {
            continue;
        }
        // Only the first "=" splits: "t=x=y" gives the name "t" and the value "x=y". A part
        // without one becomes a name with an empty value, and "=5" has no name, so add() drops it.
        const std::size_t equals = pair.find('=');
        Cookie cookie;
        cookie.domain = std::string(host);
        cookie.include_subdomains = true;
        cookie.name = std::string(trim(pair.substr(0, equals)));
        cookie.value = equals == std::string_view::npos ? std::string() : std::string(trim(pair.substr(equals + 1)));
        cookies.push_back(std::move(cookie));
    }
    add(cookies);
}

void CookieJar::attach(void* easy) const
{
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SHARE, share_->handle);
    // An empty file name turns the engine on without reading a file: the
    // answers' Set-Cookie lines are kept in the shared store.
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_COOKIEFILE, "");
}

} // namespace larkspan::http
