#include "ui/address_text.h"

#include "utils/save_name.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace larkspan {

std::optional<QString> address_from_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char(' '))) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return url.host().isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    if (!scheme.isEmpty() && scheme != QLatin1String("localhost")) {
        return std::nullopt; // file:, mailto:, a Windows drive letter…
    }
    // "cdn.example.com/live/index.m3u8": a browser's address bar without its scheme.
    static const QRegularExpression playlist(QStringLiteral(R"(^[^/\s:]+(:\d+)?/\S*\.m3u8?(\?\S*)?$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (playlist.match(trimmed).hasMatch()) {
        return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> address_from_mime(const QMimeData& mime)
{
    if (mime.hasUrls()) {
        for (const QUrl& url : mime.urls()) {
            if (auto address = address_from_text(url.toString())) {
                return address;
            }
        }
    }
    if (mime.hasText()) {
        return address_from_text(mime.text());
    }
    return std::nullopt;
}

QString suggested_save_name(const QString& url, const QString& page_title)
{
    const QString from_url = save_name_from_url(url);
    return from_url.isEmpty() ? page_title.trimmed() : from_url;
}

} // namespace larkspan
