#include "native_host/native_cookies.h"

#include "http/request_context.h"
#include "native_host/native_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace larkspan {

namespace {

using native_fields::refuse;

// One text is bounded by the frame; the cookies' total is what counts (too_large).
constexpr std::size_t MAX_COOKIE_TEXT = std::numeric_limits<std::size_t>::max();

bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._:[]").find(c) != std::string_view::npos;
}

// A ";" would end the pair inside the Cookie header, a "=" in a name would
// move the split between name and value.
void check_pair(const http::Cookie& cookie, const std::string& field)
{
    if (cookie.name.find_first_of(";=") != std::string::npos) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + ".name\" contains \";\" or \"=\".");
    }
    if (cookie.value.find(';') != std::string::npos) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + ".value\" contains \";\".");
    }
}

void check_scope(const http::Cookie& cookie, const std::string& field)
{
    if (cookie.domain.empty() || !std::all_of(cookie.domain.begin(), cookie.domain.end(), is_host_character)) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + ".domain\" is not a host name.");
    }
    if (!cookie.path.starts_with('/')) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + ".path\" does not begin with \"/\".");
    }
}

std::int64_t expiry(const InstanceMessage& object, const std::string& field)
{
    const auto member = object.find("expires");
    if (member == object.end() || member->is_null()) {
        return 0;
    }
    if (!member->is_number()) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + ".expires\" must be a number.");
    }
    const double seconds = member->get<double>();
    // Far in the future is as good as never: clamped, not refused.
    constexpr double LATEST = 253402300799.0; // 9999-12-31
    if (!(seconds >= 0)) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + ".expires\" is negative.");
    }
    return static_cast<std::int64_t>(std::floor(std::min(seconds, LATEST)));
}

http::Cookie read_cookie(const InstanceMessage& object, const std::string& field)
{
    using native_fields::optional_flag;
    using native_fields::optional_text;
    using native_fields::required_text;
    if (!object.is_object()) {
        refuse(native_error::BAD_FIELD, "The field \"" + field + "\" must be an object.");
    }
    http::Cookie cookie;
    cookie.name = required_text(object, "name", MAX_COOKIE_TEXT, field + ".name");
    cookie.value = required_text(object, "value", MAX_COOKIE_TEXT, field + ".value");
    std::string domain = required_text(object, "domain", MAX_COOKIE_TEXT, field + ".domain");
    const bool host_only = optional_flag(object, "host_only", field + ".host_only").value_or(!domain.starts_with('.'));
    cookie.domain = domain.starts_with('.') ? domain.substr(1) : std::move(domain);
    cookie.include_subdomains = !host_only;
    cookie.path = optional_text(object, "path", MAX_COOKIE_TEXT, field + ".path").value_or("/");
    cookie.secure = optional_flag(object, "secure", field + ".secure").value_or(false);
    optional_flag(object, "http_only", field + ".http_only");
    cookie.expires = expiry(object, field);
    check_pair(cookie, field);
    check_scope(cookie, field);
    return cookie;
}

InstanceMessage scoped(const http::Cookie& cookie)
{
    return InstanceMessage{{"name", cookie.name},      {"value", cookie.value},
                           {"domain", cookie.domain},  {"include_subdomains", cookie.include_subdomains},
                           {"path", cookie.path},      {"secure", cookie.secure},
                           {"expires", cookie.expires}};
}

} // namespace

InstanceMessage checked_cookies(const InstanceMessage& cookies)
{
    InstanceMessage list = InstanceMessage::array();
    if (cookies.is_null()) {
        return list;
    }
    if (!cookies.is_array()) {
        refuse(native_error::BAD_FIELD, "The field \"cookies\" must be an array.");
    }
    if (cookies.size() > MAX_HANDED_COOKIES) {
        refuse(native_error::TOO_LARGE, "More than " + std::to_string(MAX_HANDED_COOKIES) + " cookies were given.");
    }
    auto read = std::make_shared<std::vector<http::Cookie>>();
    std::size_t total = 0;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        http::Cookie cookie = read_cookie(cookies[i], "cookies[" + std::to_string(i) + "]");
        total += cookie.name.size() + cookie.value.size() + cookie.domain.size() + cookie.path.size();
        if (total > MAX_HANDED_COOKIE_BYTES) {
            refuse(native_error::TOO_LARGE,
                   "The cookies take more than " + std::to_string(MAX_HANDED_COOKIE_BYTES) + " bytes in all.");
        }
        read->push_back(std::move(cookie));
    }
    // The same rules the window program's requests apply to scoped cookies.
    http::RequestContext context;
    context.cookies = read;
    if (http::validate(context)) {
        refuse(native_error::BAD_FIELD, "A cookie cannot be sent in a Cookie header.");
    }
    for (const http::Cookie& cookie : *read) {
        list.push_back(scoped(cookie));
    }
    return list;
}

} // namespace larkspan
