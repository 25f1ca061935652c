#include "utils/save_name.h"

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

} // namespace larkspan
