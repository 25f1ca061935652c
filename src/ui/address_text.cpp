#include "ui/address_text.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <array>

namespace larkspan {

namespace {

constexpr std::array<const char*, 14> GENERIC_NAMES{
    "index", "master", "playlist", "chunklist", "prog_index", "manifest", "stream",
    "media", "main",   "mono",     "video",     "audio",      "hls",      "output",
};

bool is_generic(const QString& stem)
{
    const QString lower = stem.toLower();
    static const QRegularExpression tag(QStringLiteral(R"(^(\d+p?|\d+x\d+|v\d+|[0-9a-f]{16,}|[-_.\d]*)$)"));
    if (tag.match(lower).hasMatch()) {
        return true;
    }
    for (const char* generic : GENERIC_NAMES) {
        const QLatin1String word(generic);
        if (lower == word) {
            return true;
        }
        // "chunklist_w1234", "index-720", "master2"
        if (lower.startsWith(word)) {
            const QChar next = lower.at(word.size());
            if (next == QLatin1Char('_') || next == QLatin1Char('-') || next == QLatin1Char('.') || next.isDigit()) {
                return true;
            }
        }
    }
    return false;
}

QString without_extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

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

QString save_name_from_url(const QString& url)
{
    const QUrl parsed(url.trimmed());
    const QStringList parts = parsed.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        const QString stem = without_extension(parts.at(i)).trimmed();
        if (!stem.isEmpty() && !is_generic(stem)) {
            return stem;
        }
    }
    return {};
}

QString suggested_save_name(const QString& url, const QString& page_title)
{
    const QString from_url = save_name_from_url(url);
    return from_url.isEmpty() ? page_title.trimmed() : from_url;
}

} // namespace larkspan
