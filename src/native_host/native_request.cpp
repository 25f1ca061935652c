#include "native_host/native_request.h"

#include "native_host/native_cookies.h"
#include "native_host/native_fields.h"
#include "utils/text.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace larkspan {

namespace {

using native_fields::optional_text;
using native_fields::refuse;

InstanceMessage or_null(const std::optional<std::string>& text)
{
    return text ? InstanceMessage(*text) : InstanceMessage(nullptr);
}

// An empty text is no URL: the browser had none to give. Nor is the Origin
// that a browser sends for an opaque origin, "null".
std::optional<std::string> optional_url(const InstanceMessage& request, const std::string& name)
{
    auto url = optional_text(request, name, MAX_HANDED_URL_BYTES, name);
    if (!url || url->empty() || (name == "origin" && *url == "null")) {
        return std::nullopt;
    }
    native_fields::check_web_url(*url, name);
    return url;
}

bool is_playlist_character(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return !(byte < 0x20 || byte == 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

std::optional<std::string> playlist_text(const InstanceMessage& request)
{
    const auto member = request.find("playlist_text");
    if (member == request.end() || member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        refuse(native_error::BAD_FIELD, "The field \"playlist_text\" must be a string.");
    }
    const auto& text = member->get_ref<const std::string&>();
    if (text.size() > MAX_HANDED_PLAYLIST_BYTES) {
        refuse(native_error::TOO_LARGE,
               "The field \"playlist_text\" is longer than " + std::to_string(MAX_HANDED_PLAYLIST_BYTES) + " bytes.");
    }
    std::string_view body = text;
    if (body.starts_with(UTF8_BOM)) {
        body.remove_prefix(UTF8_BOM.size());
    }
    if (!trim(body).starts_with("#EXTM3U")) {
        refuse(native_error::BAD_FIELD,
               "The field \"playlist_text\" is not a playlist: it does not begin with #EXTM3U.");
    }
    if (!std::all_of(text.begin(), text.end(), is_playlist_character)) {
        refuse(native_error::BAD_FIELD, "The field \"playlist_text\" contains a control character.");
    }
    return text;
}

const InstanceMessage& member_or_null(const InstanceMessage& request, const char* name)
{
    static const InstanceMessage NONE;
    const auto member = request.find(name);
    return member == request.end() ? NONE : *member;
}

InstanceMessage browser_download(const InstanceMessage& request)
{
    const std::string url = native_fields::required_text(request, "url", MAX_HANDED_URL_BYTES, "url");
    native_fields::check_web_url(url, "url");
    InstanceMessage message;
    message["type"] = "browser_download";
    message["m3u8_url"] = url;
    message["title"] = or_null(optional_text(request, "title", MAX_HANDED_TITLE_BYTES, "title"));
    message["pageurl"] = or_null(optional_url(request, "page_url"));
    message["referer"] = or_null(optional_url(request, "referer"));
    message["origin"] = or_null(optional_url(request, "origin"));
    message["ua"] = or_null(optional_text(request, "user_agent", MAX_HANDED_USER_AGENT_BYTES, "user_agent"));
    message["cookies"] = checked_cookies(member_or_null(request, "cookies"));
    message["playlist_text"] = or_null(playlist_text(request));
    message["frame_url"] = or_null(optional_url(request, "frame_url"));
    // What the window program's channel takes (JSON escaping may grow the text).
    if (serialize_instance_message(message).size() > MAX_INSTANCE_MESSAGE_BYTES) {
        refuse(native_error::TOO_LARGE, "The message is too large to hand over to the window program.");
    }
    return message;
}

CheckedRequest judged(const InstanceMessage& request)
{
    const auto type = request.find("type");
    if (type == request.end() || type->is_null()) {
        refuse(native_error::MISSING_FIELD, "The field \"type\" is missing.");
    }
    if (!type->is_string()) {
        refuse(native_error::BAD_FIELD, "The field \"type\" must be a string.");
    }
    if (*type == "ping") {
        return PingRequest{};
    }
    if (*type == "download") {
        return browser_download(request);
    }
    refuse(native_error::UNKNOWN_TYPE, "The message type is not \"download\" or \"ping\".");
}

} // namespace

CheckedRequest check_native_message(const InstanceMessage& request)
{
    if (!request.is_object()) {
        return NativeRefusal{std::string(native_error::BAD_JSON), "The message is not a JSON object."};
    }
    try {
        return judged(request);
    } catch (const RefusedRequest& e) {
        return e.refusal();
    }
}

CheckedRequest check_native_request(std::string_view payload)
{
    InstanceMessage request;
    try {
        request = parse_instance_message(payload);
    } catch (const std::exception&) {
        return NativeRefusal{std::string(native_error::BAD_JSON), "The message is not one JSON object in UTF-8."};
    }
    return check_native_message(request);
}

} // namespace larkspan
