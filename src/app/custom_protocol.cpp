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

} // namespace

bool is_protocol_link(std::string_view link)
{
    return link.starts_with(PROTOCOL_PREFIX);
}

std::string protocol_link_query(std::string_view link)
{
    link.remove_prefix(std::min(link.size(), PROTOCOL_PREFIX.size()));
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

std::optional<ProtocolParams> handle_custom_protocol(const std::string& query)
{
    try {
        const auto pairs = parse_query(query);
        const auto url = first_value(pairs, "url");
        if (!url) {
            return std::nullopt;
        }
        ProtocolParams params{decode_protocol_param(url), decode_present(first_value(pairs, "title")),
                              decode_present(first_value(pairs, "site")),
                              decode_present(first_value(pairs, "pageurl"))};
        logger().info("解析自定义协议: URL={}, Title={}, Site={}, PageURL={}", params.m3u8_url,
                      params.title.value_or(""), params.site.value_or(""), params.pageurl.value_or(""));
        return params;
    } catch (const std::exception& e) {
        logger().error("解析自定义协议失败: {}", e.what());
        return std::nullopt;
    }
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
    return message;
}

} // namespace larkspan
