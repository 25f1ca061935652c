#include "single_instance/instance_message.h"

#include "http/request_context.h"

#include <QtEndian>

#include <stdexcept>

namespace larkspan {

namespace {

// Hand-written rather than dump(): it writes ", " and ": " on one line,
// which dump() gives only together with line breaks.
void append_value(std::string& out, const InstanceMessage& value)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += InstanceMessage(name).dump(-1, ' ', false);
            out += ": ";
            append_value(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            append_value(out, value[i]);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false);
    }
}

} // namespace

std::string serialize_instance_message(const InstanceMessage& message)
{
    std::string out;
    append_value(out, message);
    return out;
}

InstanceMessage parse_instance_message(std::string_view payload)
{
    const InstanceMessage::parser_callback_t limit_depth = [](int depth, InstanceMessage::parse_event_t,
                                                              InstanceMessage&) {
        if (depth > MAX_INSTANCE_MESSAGE_DEPTH) {
            throw std::runtime_error("JSON 嵌套过深");
        }
        return true;
    };
    InstanceMessage message = InstanceMessage::parse(payload.begin(), payload.end(), limit_depth);
    if (!message.is_object()) {
        throw std::runtime_error("消息不是 JSON 对象");
    }
    return message;
}

InstanceMessage loggable_instance_message(const InstanceMessage& message)
{
    InstanceMessage shown = message;
    if (!shown.is_object()) {
        return shown;
    }
    if (auto cookie = shown.find("cookie"); cookie != shown.end() && !cookie->is_null()) {
        *cookie = cookie->is_string() ? http::describe_header_for_log("Cookie", cookie->get<std::string>())
                                      : std::string("Cookie: (hidden)");
    }
    if (auto cookies = shown.find("cookies"); cookies != shown.end() && !cookies->is_null()) {
        const std::size_t count = cookies->is_array() ? cookies->size() : 0;
        *cookies = "(" + std::to_string(count) + (count == 1 ? " cookie)" : " cookies)");
    }
    if (auto text = shown.find("playlist_text"); text != shown.end() && !text->is_null()) {
        *text = "(" + std::to_string(text->is_string() ? text->get_ref<const std::string&>().size() : 0) + " bytes)";
    }
    if (auto headers = shown.find("headers"); headers != shown.end() && !headers->is_null()) {
        *headers = headers->is_string() ? http::describe_header_lines_for_log(headers->get<std::string>())
                                        : std::string("(hidden)");
    }
    return shown;
}

std::string encode_message_length(std::uint32_t length)
{
    std::string bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

std::uint32_t decode_message_length(std::string_view four_bytes)
{
    return four_bytes.size() < 4 ? 0 : qFromBigEndian<std::uint32_t>(four_bytes.data());
}

} // namespace larkspan
