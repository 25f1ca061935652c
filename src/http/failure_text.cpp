#include "http/failure_text.h"

#include "i18n/i18n.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <utility>

namespace larkspan::http {

namespace {

constexpr std::array<std::pair<CURLcode, const char*>, 31> CURL_KEYS{{
    {CURLE_UNSUPPORTED_PROTOCOL, "curl_bad_address"},
    {CURLE_URL_MALFORMAT, "curl_bad_address"},
    {CURLE_COULDNT_RESOLVE_PROXY, "curl_proxy_not_found"},
    {CURLE_COULDNT_RESOLVE_HOST, "curl_host_not_found"},
    {CURLE_COULDNT_CONNECT, "curl_cannot_connect"},
    {CURLE_WEIRD_SERVER_REPLY, "curl_bad_reply"},
    {CURLE_HTTP2, "curl_bad_reply"},
    {CURLE_HTTP2_STREAM, "curl_bad_reply"},
    {CURLE_PARTIAL_FILE, "curl_cut_off"},
    {CURLE_WRITE_ERROR, "curl_write_failed"},
    {CURLE_OUT_OF_MEMORY, "curl_out_of_memory"},
    {CURLE_OPERATION_TIMEDOUT, "curl_timed_out"},
    {CURLE_RANGE_ERROR, "curl_range_refused"},
    {CURLE_SSL_CONNECT_ERROR, "curl_tls_failed"},
    {CURLE_TOO_MANY_REDIRECTS, "curl_too_many_redirects"},
    {CURLE_GOT_NOTHING, "curl_empty_reply"},
    {CURLE_SSL_ENGINE_NOTFOUND, "curl_tls_failed"},
    {CURLE_SSL_ENGINE_SETFAILED, "curl_tls_failed"},
    {CURLE_SEND_ERROR, "curl_connection_reset"},
    {CURLE_RECV_ERROR, "curl_connection_reset"},
    {CURLE_SSL_CERTPROBLEM, "curl_tls_failed"},
    {CURLE_SSL_CIPHER, "curl_tls_failed"},
    {CURLE_PEER_FAILED_VERIFICATION, "curl_certificate"},
    {CURLE_BAD_CONTENT_ENCODING, "curl_bad_encoding"},
    {CURLE_SSL_CACERT_BADFILE, "curl_certificate"},
    {CURLE_SSL_ISSUER_ERROR, "curl_certificate"},
    {CURLE_SSL_INVALIDCERTSTATUS, "curl_certificate"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "curl_certificate"},
    {CURLE_PROXY, "curl_proxy_failed"},
    {CURLE_FILESIZE_EXCEEDED, "curl_too_large"},
    {CURLE_SSL_CRL_BADFILE, "curl_certificate"},
}};

const std::vector<long> NAMED_STATUSES{400, 401, 403, 404, 405, 407, 408, 410, 416, 429, 451, 500, 502, 503, 504};

} // namespace

std::string http_status_key(long status)
{
    if (std::find(NAMED_STATUSES.begin(), NAMED_STATUSES.end(), status) != NAMED_STATUSES.end()) {
        return "http_status_" + std::to_string(status);
    }
    return status >= 500 && status < 600 ? "http_status_5xx" : "http_status_4xx";
}

std::string http_status_text(long status)
{
    return i18n()(http_status_key(status), {{"status", static_cast<long long>(status)}});
}

const char* curl_failure_key(int curl_code)
{
    for (const auto& [code, key] : CURL_KEYS) {
        if (code == curl_code) {
            return key;
        }
    }
    return "curl_failed";
}

std::string curl_failure_text(int curl_code)
{
    return i18n()(curl_failure_key(curl_code), {{"code", static_cast<long long>(curl_code)}});
}

const std::vector<long>& named_http_statuses()
{
    return NAMED_STATUSES;
}

const std::vector<int>& mapped_curl_codes()
{
    static const std::vector<int> codes = [] {
        std::vector<int> all;
        for (const auto& entry : CURL_KEYS) {
            all.push_back(static_cast<int>(entry.first));
        }
        return all;
    }();
    return codes;
}

} // namespace larkspan::http
