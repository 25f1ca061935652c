#include "m3u8_handler/encryption_support.h"

#include "i18n/i18n.h"
#include "utils/text.h"

#include <QByteArray>

namespace larkspan {

namespace {

std::optional<std::string> reason_for(const KeyInfo& key)
{
    const std::string method = key.method.value_or("");
    if (method == "NONE")
        return std::nullopt;
    if (method != "AES-128")
        return i18n()("encryption_unsupported_method", {{"method", method.empty() ? std::string("?") : method}});
    if (key.keyformat && *key.keyformat != "identity")
        return i18n()("encryption_unsupported_keyformat", {{"keyformat", *key.keyformat}});
    const std::string uri = key.uri.value_or("");
    if (!uri.empty() && !uri.starts_with("http://") && !uri.starts_with("https://") && !uri.starts_with("data:"))
        return i18n()("encryption_unsupported_key_uri", {{"uri", uri.substr(0, uri.find(':'))}});
    return std::nullopt;
}

} // namespace

std::optional<std::string> undecryptable_reason(const std::vector<SegmentInfo>& segments)
{
    for (const auto& segment : segments) {
        if (segment.key) {
            if (auto reason = reason_for(*segment.key))
                return reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> bad_percent_escape(std::string_view text)
{
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
        if (at + 2 >= text.size() || hex_digit(text[at + 1]) < 0 || hex_digit(text[at + 2]) < 0)
            return std::string(text.substr(at, 3));
        at += 2;
    }
    return std::nullopt;
}

std::optional<std::string> decode_data_uri(std::string_view uri)
{
    // QByteArray's decoder would turn "%G1" into some other byte.
    if (!uri.starts_with("data:") || bad_percent_escape(uri))
        return std::nullopt;
    const auto comma = uri.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::string_view header = uri.substr(5, comma - 5);
    const QByteArray payload(uri.data() + comma + 1, static_cast<qsizetype>(uri.size() - comma - 1));
    const QByteArray unescaped = QByteArray::fromPercentEncoding(payload);
    if (!header.ends_with(";base64"))
        return unescaped.toStdString();
    const auto decoded = QByteArray::fromBase64Encoding(unescaped, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

} // namespace larkspan
