#include "http/request_context.h"

#include "i18n/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace larkspan::http {

namespace {

// Names shown in a refusal are cut here: a bad name may be anything.
constexpr std::size_t MAX_SHOWN_NAME = 64;

// Headers the client or curl decides: one given here would break the
// transfer (a Range or Accept-Encoding of the user's own garbles segment
// files) or the connection's framing.
constexpr std::array<std::string_view, 14> RESERVED_HEADERS = {"host",
                                                               "content-length",
                                                               "transfer-encoding",
                                                               "connection",
                                                               "keep-alive",
                                                               "proxy-connection",
                                                               "upgrade",
                                                               "te",
                                                               "trailer",
                                                               "expect",
                                                               "range",
                                                               "if-range",
                                                               "accept-encoding",
                                                               "proxy-authorization"};

const std::vector<Cookie> NO_COOKIES;

constexpr std::array<std::string_view, 7> SECRET_NAME_PARTS = {"token",  "auth",   "key",     "session",
                                                               "cookie", "secret", "password"};

bool is_tchar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(c); });
}

// RFC 9110 field values: visible characters, blanks, tabs and obs-text.
bool is_field_value(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

std::string shown_name(std::string_view name)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : name.substr(0, MAX_SHOWN_NAME)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += HEX[byte >> 4];
            shown += HEX[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return name.size() > MAX_SHOWN_NAME ? shown + "…" : shown;
}

std::optional<std::string> refusal_for(std::string_view name, std::string_view value)
{
    if (!is_token(name)) {
        return i18n()("request_header_bad_name", {{"name", shown_name(name)}});
    }
    const std::string lower = to_lower(name);
    if (std::find(RESERVED_HEADERS.begin(), RESERVED_HEADERS.end(), lower) != RESERVED_HEADERS.end()) {
        return i18n()("request_header_reserved", {{"name", std::string(name)}});
    }
    if (!is_field_value(value)) {
        return i18n()("request_header_bad_value", {{"name", std::string(name)}});
    }
    return std::nullopt;
}

// Our own three in the order they are sent, then the extra headers.
Headers all_headers(const RequestContext& context)
{
    Headers all;
    if (context.user_agent) {
        all.emplace_back("User-Agent", *context.user_agent);
    }
    if (context.referer) {
        all.emplace_back("Referer", *context.referer);
    }
    if (context.cookie) {
        all.emplace_back("Cookie", *context.cookie);
    }
    all.insert(all.end(), context.headers.begin(), context.headers.end());
    return all;
}

std::size_t cookie_count(std::string_view value)
{
    std::size_t count = 0;
    while (!value.empty()) {
        const std::size_t end = value.find(';');
        count += trim(value.substr(0, end)).empty() ? 0 : 1;
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
    }
    return count;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : " | ") + part;
    }
    return text;
}

} // namespace

std::optional<std::string> validate(const RequestContext& context)
{
    // A cookie file's cookies never travel between instances, so the size
    // bound leaves them out: a browser's whole export may be far larger.
    for (const Cookie& cookie : context.cookies ? *context.cookies : NO_COOKIES) {
        for (const std::string* field : {&cookie.domain, &cookie.path, &cookie.name, &cookie.value}) {
            if (!is_field_value(*field) || field->find('\t') != std::string::npos) {
                return i18n()("request_header_bad_value", {{"name", std::string("Cookie")}});
            }
        }
    }
    std::size_t total = 0;
    for (const auto& [name, value] : all_headers(context)) {
        if (auto refusal = refusal_for(name, value)) {
            return refusal;
        }
        total += name.size() + value.size() + 4; // ": " and CRLF
    }
    if (total > MAX_REQUEST_CONTEXT_BYTES) {
        return i18n()("request_context_too_large", {{"size", static_cast<long long>(total)},
                                                    {"limit", static_cast<long long>(MAX_REQUEST_CONTEXT_BYTES)}});
    }
    return std::nullopt;
}

Headers parse_header_lines(std::string_view text)
{
    Headers headers;
    long long number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            throw RequestContextRefused(i18n()("request_header_bad_line", {{"line", number}}));
        }
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return headers;
}

std::string format_header_lines(const Headers& headers)
{
    std::string text;
    for (const auto& [name, value] : headers) {
        text += (text.empty() ? "" : "\n") + name + ": " + value;
    }
    return text;
}

RequestContext make_request_context(std::optional<std::string> user_agent, std::optional<std::string> cookie,
                                    std::optional<std::string> referer, std::string_view header_text)
{
    RequestContext context{std::move(user_agent), std::move(cookie), std::move(referer),
                           parse_header_lines(header_text)};
    if (auto refusal = validate(context)) {
        throw RequestContextRefused(*refusal);
    }
    return context;
}

bool is_secret_header(std::string_view name)
{
    const std::string lower = to_lower(name);
    return std::any_of(SECRET_NAME_PARTS.begin(), SECRET_NAME_PARTS.end(),
                       [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

std::string describe_header_for_log(std::string_view name, std::string_view value)
{
    std::string text = std::string(name) + ": ";
    if (to_lower(name) == "cookie") {
        const std::size_t count = cookie_count(value);
        return text + "(" + std::to_string(count) + (count == 1 ? " value)" : " values)");
    }
    return text + (is_secret_header(name) ? std::string("(hidden)") : std::string(value));
}

std::string describe_for_log(const RequestContext& context)
{
    std::vector<std::string> parts;
    for (const auto& [name, value] : all_headers(context)) {
        parts.push_back(describe_header_for_log(name, value));
    }
    if (const std::size_t count = context.cookies ? context.cookies->size() : 0; count > 0) {
        parts.push_back("Cookie file: (" + std::to_string(count) + (count == 1 ? " cookie)" : " cookies)"));
    }
    return joined(parts);
}

std::string describe_header_lines_for_log(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (line.empty()) {
            continue;
        }
        parts.push_back(colon == std::string_view::npos || colon == 0
                            ? std::string("(hidden)")
                            : describe_header_for_log(line.substr(0, colon), trim(line.substr(colon + 1))));
    }
    return joined(parts);
}

} // namespace larkspan::http
