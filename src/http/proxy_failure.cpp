#include "http/proxy_failure.h"

#include "http/curl_socket.h"
#include "http/failure_text.h"
#include "i18n/i18n.h"

#include <memory>

namespace larkspan::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

enum class Verdict { Refused, Accepted, Unknown };

long info_long(CURL* easy, CURLINFO info)
{
    long value = 0;
    curl_easy_getinfo(easy, info, &value);
    return value;
}

bool nothing_came_back(CURL* easy)
{
    curl_off_t body = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body);
    return info_long(easy, CURLINFO_HEADER_SIZE) == 0 && body == 0;
}

bool has_via(CURL* easy)
{
    curl_header* header = nullptr;
    return curl_easy_header(easy, "Via", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header != nullptr;
}

// Asks the proxy for a tunnel to the request's host and port with the same
// credentials: its answer says whether it takes them.
Verdict probe_credentials(const std::string& url, const CurlProxyOptions& proxy, std::chrono::seconds timeout)
{
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return Verdict::Unknown;
    }
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy.get(), CURLOPT_SOCKOPTFUNCTION, &keep_socket_out_of_children);
    set_proxy_options(easy.get(), proxy);
    curl_easy_perform(easy.get());
    const long answer = info_long(easy.get(), CURLINFO_HTTP_CONNECTCODE);
    if (answer == 401 || answer == 407) {
        return Verdict::Refused;
    }
    return answer >= 200 && answer < 300 ? Verdict::Accepted : Verdict::Unknown;
}

// A forwarding proxy's own refusal of a plain http request arrives as the
// response itself. A 407 is always the proxy's. A 401 is the proxy's when it
// was given credentials and refuses them for a tunnel too; when the tunnel
// tells nothing (a proxy that allows CONNECT only to port 443), when the
// answer lacks the Via header that forwarding proxies add to what they pass
// on.
bool refused_in_the_sites_place(CURL* easy, long status, const CurlProxyOptions& proxy, const std::string& url,
                                std::chrono::seconds timeout)
{
    if (status == 407) {
        return true;
    }
    if (status != 401 || !proxy.forwards || !proxy.sends_credentials ||
        info_long(easy, CURLINFO_HTTP_CONNECTCODE) != 0) {
        return false;
    }
    switch (probe_credentials(url, proxy, timeout)) {
    case Verdict::Refused:
        return true;
    case Verdict::Accepted:
        return false;
    case Verdict::Unknown:
        break;
    }
    return !has_via(easy);
}

// A time-out counts when not even the connection to the proxy was made; one
// that was made and then waited belongs to the answer that never came.
bool unreachable(CURL* easy, CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY || code == CURLE_COULDNT_CONNECT ||
           (code == CURLE_OPERATION_TIMEDOUT && info_long(easy, CURLINFO_LOCAL_PORT) == 0);
}

// Failures in which the answer may simply not have come back.
bool waited_in_vain(CURLcode code)
{
    return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
           code == CURLE_SEND_ERROR;
}

std::string curl_text(CURLcode code, const char* error_buffer)
{
    return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

} // namespace

void set_proxy_options(CURL* easy, const CurlProxyOptions& proxy)
{
    if (proxy.proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy->c_str());
    }
    if (proxy.no_proxy) {
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy->c_str());
    }
    if (proxy.user) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user->c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.value_or("").c_str());
    }
}

std::optional<ProxyFailure> proxy_failure(CURL* easy, CURLcode code, const CurlProxyOptions& proxy,
                                          const std::string& url, std::chrono::seconds connect_timeout,
                                          const char* error_buffer)
{
    const auto answered = [&](long status) {
        return ProxyFailure{i18n()("proxy_failed", {{"proxy", proxy.shown}, {"error", http_status_text(status)}}),
                            "proxy " + proxy.shown + ": HTTP " + std::to_string(status) + " (" + url + ")"};
    };
    const auto failed = [&](const char* key) {
        return ProxyFailure{i18n()(key, {{"proxy", proxy.shown}, {"error", curl_failure_text(code)}}),
                            "proxy " + proxy.shown + ": " + curl_text(code, error_buffer) + " (" + url + ", curl " +
                                std::to_string(code) + ")"};
    };
    if (const long tunnel_answer = info_long(easy, CURLINFO_HTTP_CONNECTCODE); tunnel_answer >= 300) {
        return answered(tunnel_answer);
    }
    if (const long status = info_long(easy, CURLINFO_RESPONSE_CODE);
        refused_in_the_sites_place(easy, status, proxy, url, connect_timeout)) {
        return answered(status);
    }
    if (unreachable(easy, code)) {
        return failed("proxy_failed");
    }
    if (waited_in_vain(code) && nothing_came_back(easy)) {
        return failed("proxy_no_answer");
    }
    return std::nullopt;
}

} // namespace larkspan::http
