#include "native_host/native_fields.h"

#include "http/url_origin.h"

#include <algorithm>

namespace larkspan::native_fields {

namespace {

std::string quoted(const std::string& field)
{
    return "The field \"" + field + "\"";
}

} // namespace

void refuse(std::string_view code, const std::string& message)
{
    throw RefusedRequest(code, message);
}

bool has_control_character(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::optional<std::string> optional_text(const InstanceMessage& object, const std::string& name, std::size_t max_bytes,
                                         const std::string& field, bool single_line)
{
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        refuse(native_error::BAD_FIELD, quoted(field) + " must be a string.");
    }
    const auto& text = member->get_ref<const std::string&>();
    if (text.size() > max_bytes) {
        refuse(native_error::BAD_FIELD, quoted(field) + " is longer than " + std::to_string(max_bytes) + " bytes.");
    }
    if (single_line && has_control_character(text)) {
        refuse(native_error::BAD_FIELD, quoted(field) + " contains a control character.");
    }
    return text;
}

std::string required_text(const InstanceMessage& object, const std::string& name, std::size_t max_bytes,
                          const std::string& field)
{
    auto text = optional_text(object, name, max_bytes, field);
    if (!text) {
        refuse(native_error::MISSING_FIELD, quoted(field) + " is missing.");
    }
    return std::move(*text);
}

std::optional<bool> optional_flag(const InstanceMessage& object, const std::string& name, const std::string& field)
{
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_boolean()) {
        refuse(native_error::BAD_FIELD, quoted(field) + " must be true or false.");
    }
    return member->get<bool>();
}

void check_web_url(const std::string& url, const std::string& field)
{
    const auto origin = http::url_origin(url);
    if (!origin) {
        refuse(native_error::BAD_URL, quoted(field) + " is not an absolute URL with a host.");
    }
    if (origin->scheme != "http" && origin->scheme != "https") {
        refuse(native_error::BAD_URL, quoted(field) + " is not an http or https URL.");
    }
}

} // namespace larkspan::native_fields
