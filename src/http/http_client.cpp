#include "http/http_client.h"

#include "http/curl_socket.h"
#include "http/failure_text.h"
#include "http/proxy_failure.h"
#include "http/rate_limiter.h"
#include "http/site_secrets.h"
#include "http/url_origin.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

namespace larkspan::http {

namespace {

constexpr std::size_t MAX_RESERVE = 64u * 1024u * 1024u;
// How often a request that may be stopped looks at its stop predicate while
// no data arrives.
constexpr int STOP_POLL_MS = 100;

// Never paired with curl_global_cleanup: worker threads may still be running
// requests when the process exits.
void ensure_curl_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A line break in a header value would start a header of its own.
std::string header_safe(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return text;
}

HeaderList make_header_list(const Headers& headers)
{
    HeaderList list;
    for (const auto& [name, value] : headers) {
        const std::string clean_value = header_safe(value);
        // "Name;" is curl's way to send a header with an empty value.
        const std::string line = header_safe(name) + (clean_value.empty() ? std::string(";") : ": " + clean_value);
        curl_slist* appended = curl_slist_append(list.get(), line.c_str());
        if (appended == nullptr) {
            throw std::bad_alloc();
        }
        (void)list.release();
        list.reset(appended);
    }
    return list;
}

// State shared with the C write callback for one transfer.
struct Transfer {
    CURL* easy = nullptr;
    const BodySink* sink = nullptr;
    const HeadHandler* on_head = nullptr;
    const std::function<bool()>* abort_if = nullptr;
    RateLimiter* limiter = nullptr;
    Response* response = nullptr;
    bool head_seen = false;
    bool aborted = false;
    bool stopped = false;
    bool error_status = false;
    const std::string* hop_url = nullptr;
    bool follow = false;                 // a redirect ends the transfer, its body unread
    std::optional<std::string> redirect; // where the redirect that ended it points
    std::exception_ptr error;
};

// The value of a header of the last response (after redirects); empty when
// it was not sent.
std::string header_value(CURL* easy, const char* name)
{
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) {
        return {};
    }
    return std::string(trim(header->value));
}

void read_head(CURL* easy, Response& response)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    char* content_type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        response.content_type = content_type;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        response.content_length = static_cast<std::uint64_t>(length);
    }
    char* final_url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) {
        response.final_url = final_url;
    }
    response.accept_ranges = to_lower(header_value(easy, "Accept-Ranges"));
    response.content_range = header_value(easy, "Content-Range");
}

// Where a redirect answer to `hop_url` points, resolved; nothing for other
// answers. Read from the head, so that it is known before the body.
std::optional<std::string> redirect_target(CURL* easy, const std::string& hop_url)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status >= 400 || status == 304) {
        return std::nullopt;
    }
    const std::string location = header_value(easy, "Location");
    if (location.empty()) {
        return std::nullopt;
    }
    // An unreadable Location is a redirect all the same; it fails as one.
    return resolve_reference(hop_url, location).value_or(std::string("unreadable:"));
}

// Returns false when the transfer must stop.
bool on_first_chunk(Transfer& transfer)
{
    transfer.head_seen = true;
    if (transfer.follow) {
        transfer.redirect = redirect_target(transfer.easy, *transfer.hop_url);
        if (transfer.redirect) {
            return false;
        }
    }
    read_head(transfer.easy, *transfer.response);
    if (transfer.response->status >= 400) {
        transfer.error_status = true;
        return false;
    }
    if (transfer.sink == nullptr && transfer.response->content_length) {
        transfer.response->body.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(*transfer.response->content_length, MAX_RESERVE)));
    }
    if (transfer.on_head != nullptr && *transfer.on_head) {
        (*transfer.on_head)(*transfer.response);
    }
    return true;
}

extern "C" std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        if (!transfer.head_seen && !on_first_chunk(transfer)) {
            return 0;
        }
        // Waiting here holds the data back: TCP slows the sender down.
        if (transfer.limiter != nullptr && !transfer.limiter->acquire(bytes, *transfer.abort_if)) {
            transfer.stopped = true;
            return 0;
        }
        const std::string_view chunk(data, bytes);
        if (transfer.sink == nullptr) {
            transfer.response->body.append(chunk);
        } else if (!(*transfer.sink)(chunk)) {
            transfer.aborted = true;
            return 0;
        }
    } catch (...) {
        transfer.error = std::current_exception();
        return 0;
    }
    return bytes;
}

// Returning non-zero makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        if ((*transfer.abort_if)()) {
            transfer.stopped = true;
            return 1;
        }
    } catch (...) {
        transfer.error = std::current_exception();
        return 1;
    }
    return 0;
}

void set_options(CURL* easy, const std::string& url, const RequestOptions& options, const CurlProxyOptions& proxy,
                 curl_slist* headers, char* error_buffer, Transfer* transfer)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by follow_redirects, one transfer per hop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    set_proxy_options(easy, proxy);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    // Fewer than 1 byte per second over the whole window means no data came.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!options.ca_bundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_bundle.string().c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (options.accept_compressed)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl decodes
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &keep_socket_out_of_children);
    if (options.abort_if) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
}

// curl_easy_perform waits up to a second between looks at the progress
// callback; a loop of our own looks at the stop predicate ten times as often.
CURLcode perform_stoppable(CURL* easy, Transfer& transfer)
{
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running > 0 && !transfer.stopped && !transfer.error && on_progress(&transfer, 0, 0, 0, 0) != 0) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (running > 0) {
            curl_multi_poll(multi.get(), nullptr, 0, STOP_POLL_MS, nullptr);
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("HttpClient");
    return logger;
}

// The user sees the catalogued text; the log keeps the detail.
[[noreturn]] void fail(const std::string& text, const std::string& url, long status, const std::string& detail)
{
    log()->warn("请求失败: {}", detail);
    throw HttpError(text, url, status, detail);
}

[[noreturn]] void throw_status(const std::string& url, long status)
{
    fail(http_status_text(status), url, status, "HTTP status " + std::to_string(status) + ": " + url);
}

[[noreturn]] void throw_transport(const std::string& url, CURLcode code, const char* error_buffer)
{
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    fail(curl_failure_text(code), url, 0, text + " (" + url + ", curl " + std::to_string(code) + ")");
}

// The options' headers, then the secret ones that belong to `url`.
Headers headers_for(const std::string& url, const RequestOptions& options)
{
    Headers headers = options.headers;
    if (options.secrets) {
        const Headers secret = options.secrets->headers_for(url);
        headers.insert(headers.end(), secret.begin(), secret.end());
    }
    return headers;
}

// One hop of the request for `url`: a GET of `hop_url`. A redirect followed
// ends with its target in `redirect` and the redirect's head.
Response perform(const std::string& url, const std::string& hop_url, const RequestOptions& options,
                 const BodySink* sink, const HeadHandler* on_head, std::string& redirect)
{
    if (options.abort_if && options.abort_if()) {
        throw RequestStopped(url);
    }
    ensure_curl_initialised();
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        throw std::runtime_error("cannot create an HTTP request handle");
    }
    const CurlProxyOptions proxy = curl_proxy_options(options.proxy, process_environment(), hop_url);
    if (proxy.refusal) {
        throw HttpError(*proxy.refusal, url, 0);
    }
    HeaderList headers = make_header_list(headers_for(hop_url, options));
    Response response;
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = sink;
    transfer.on_head = on_head;
    transfer.abort_if = &options.abort_if;
    transfer.limiter = options.rate_limiter.get();
    transfer.response = &response;
    transfer.hop_url = &hop_url;
    transfer.follow = options.max_redirects > 0;
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_options(easy.get(), hop_url, options, proxy, headers.get(), error_buffer, &transfer);
    if (options.secrets) {
        options.secrets->cookies().attach(easy.get());
    }

    const CURLcode code = options.abort_if ? perform_stoppable(easy.get(), transfer) : curl_easy_perform(easy.get());
    if (transfer.error) {
        std::rethrow_exception(transfer.error);
    }
    if (transfer.stopped) {
        throw RequestStopped(url);
    }
    if (transfer.aborted) {
        throw TransferAborted(url);
    }
    if (transfer.follow && !transfer.redirect && code == CURLE_OK) {
        transfer.redirect = redirect_target(easy.get(), hop_url); // a redirect without a body
    }
    if (transfer.redirect) {
        read_head(easy.get(), response);
        redirect = std::move(*transfer.redirect);
        return response;
    }
    read_head(easy.get(), response);
    if (!proxy.shown.empty()) {
        if (auto failure = proxy_failure(easy.get(), code, proxy, url, options.connect_timeout, error_buffer)) {
            fail(failure->text, url, 0, failure->detail);
        }
    }
    if (transfer.error_status || code == CURLE_HTTP_RETURNED_ERROR || response.status >= 400) {
        throw_status(url, response.status);
    }
    if (code != CURLE_OK) {
        throw_transport(url, code, error_buffer);
    }
    return response;
}

bool allowed_scheme(const std::string& url)
{
    const std::string lower = to_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

Response follow_redirects(const std::string& url, const RequestOptions& options, const BodySink* sink,
                          const HeadHandler* on_head)
{
    std::string hop = with_ace_host(url);
    for (long followed = 0;; ++followed) {
        std::string redirect;
        Response response = perform(url, hop, options, sink, on_head, redirect);
        if (redirect.empty()) {
            return response;
        }
        if (followed >= options.max_redirects) {
            fail(curl_failure_text(CURLE_TOO_MANY_REDIRECTS), url, 0,
                 "Maximum (" + std::to_string(options.max_redirects) + ") redirects followed (" + url + ")");
        }
        if (!allowed_scheme(redirect)) {
            fail(i18n()("redirect_not_allowed"), url, 0,
                 "Redirect to an address that is not allowed or cannot be read (" + url + ")");
        }
        hop = with_ace_host(redirect);
    }
}

} // namespace

Response get(const std::string& url, const RequestOptions& options)
{
    return follow_redirects(url, options, nullptr, nullptr);
}

Response get_to_sink(const std::string& url, const BodySink& sink, const RequestOptions& options,
                     const HeadHandler& on_head)
{
    return follow_redirects(url, options, &sink, &on_head);
}

std::string charset_of(std::string_view content_type)
{
    std::size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = content_type.find(';', start + 1);
        const std::string_view param =
            content_type.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos && to_lower(trim(param.substr(0, equals))) == "charset") {
            std::string value(trim(param.substr(equals + 1)));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return to_lower(trim(value));
        }
        start = end;
    }
    return {};
}

} // namespace larkspan::http
