#include "app/custom_protocol.h"

#include "logger/logger.h"
#include "utils/link_param.h"
#include "utils/text.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <exception>

namespace larkspan {

namespace {

std::string form_decode(std::string_view text)
{
    // Invalid UTF-8 becomes U+FFFD.
    return QString::fromStdString(percent_decode(text, true)).toStdString();
}

std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view name)
{
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> decode_present(const std::optional<std::string>& value)
{
    if (!value) {
        return std::nullopt;
    }
    return decode_protocol_param(value);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string> text_member(const InstanceMessage& message, const char* name)
{
    const auto found = message.find(name);
    if (found == message.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Absent when the values make no context. Throws http::RequestContextRefused.
std::optional<http::RequestContext> context_of(std::optional<std::string> ua, std::optional<std::string> cookie,
                                               std::optional<std::string> referer,
                                               const std::optional<std::string>& headers)
{
    http::RequestContext context =
        http::make_request_context(std::move(ua), std::move(cookie), std::move(referer), headers.value_or(""));
    return context.empty() ? std::nullopt : std::optional(std::move(context));
}

void log_link(const ProtocolParams& params)
{
    if (!params.request_context) {
        logger().info("解析自定义协议: URL={}, Title={}, Site={}, PageURL={}", params.m3u8_url,
                      params.title.value_or(""), params.site.value_or(""), params.pageurl.value_or(""));
        return;
    }
    logger().info("解析自定义协议: URL={}, Title={}, Site={}, PageURL={}, 请求上下文: {}", params.m3u8_url,
                  params.title.value_or(""), params.site.value_or(""), params.pageurl.value_or(""),
                  http::describe_for_log(*params.request_context));
}

} // namespace

bool is_protocol_link(std::string_view link)
{
    return link.starts_with(PROTOCOL_SHORT_PREFIX);
}

std::optional<std::string> launch_argument_link(std::string_view argument)
{
    if (is_protocol_link(argument)) {
        return std::string(argument);
    }
    if (!is_plain_url_value(argument)) {
        return std::nullopt;
    }
    const QByteArray address = QByteArray::fromStdString(restore_scheme_slashes(argument));
    return std::string(PROTOCOL_PREFIX) + std::string(PROTOCOL_PATH) +
           "url=" + address.toPercentEncoding().toStdString();
}

std::string protocol_link_query(std::string_view link)
{
    const std::size_t prefix =
        link.starts_with(PROTOCOL_PREFIX) ? PROTOCOL_PREFIX.size() : PROTOCOL_SHORT_PREFIX.size();
    link.remove_prefix(std::min(link.size(), prefix));
    if (link.starts_with(PROTOCOL_PATH)) {
        link.remove_prefix(PROTOCOL_PATH.size());
    }
    return std::string(link);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && equals + 1 < pair.size()) {
            pairs.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        query.remove_prefix(end + 1);
    }
    return pairs;
}

ProtocolLink read_protocol_link(const std::string& query)
{
    try {
        const auto pairs = parse_query(query);
        const auto url = first_value(pairs, "url");
        if (!url) {
            return {};
        }
        const auto decoded = [&](const char* name) { return decode_present(first_value(pairs, name)); };
        ProtocolParams params{decode_protocol_param(url), decoded("title"), decoded("site"), decoded("pageurl"),
                              std::nullopt};
        try {
            params.request_context =
                context_of(decoded("ua"), decoded("cookie"), decoded("referer"), decoded("headers"));
        } catch (const http::RequestContextRefused& e) {
            logger().error("解析自定义协议失败: {}", e.what());
            return {std::nullopt, e.what()};
        }
        log_link(params);
        return {std::move(params), std::nullopt};
    } catch (const std::exception& e) {
        logger().error("解析自定义协议失败: {}", e.what());
        return {};
    }
}

std::optional<ProtocolParams> handle_custom_protocol(const std::string& query)
{
    return read_protocol_link(query).params;
}

std::optional<std::string> protocol_referer(const std::optional<std::string>& pageurl,
                                            const std::optional<std::string>& site)
{
    if (pageurl && !pageurl->empty()) {
        return pageurl;
    }
    return site;
}

InstanceMessage launch_with_url_message(const ProtocolParams& params)
{
    InstanceMessage message = InstanceMessage::object();
    message["type"] = "launch_with_url";
    message["m3u8_url"] = params.m3u8_url;
    message["title"] = text_or_null(params.title);
    message["site"] = text_or_null(params.site);
    message["pageurl"] = text_or_null(params.pageurl);
    if (const auto& context = params.request_context) {
        message["cookie"] = text_or_null(context->cookie);
        message["ua"] = text_or_null(context->user_agent);
        message["referer"] = text_or_null(context->referer);
        message["headers"] = context->headers.empty() ? InstanceMessage(nullptr)
                                                      : InstanceMessage(http::format_header_lines(context->headers));
    }
    return message;
}

std::optional<http::RequestContext> launch_request_context(const InstanceMessage& message)
{
    return context_of(text_member(message, "ua"), text_member(message, "cookie"), text_member(message, "referer"),
                      text_member(message, "headers"));
}

} // namespace larkspan
