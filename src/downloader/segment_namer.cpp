#include "downloader/segment_namer.h"

#include "utils/text.h"
#include "utils/url_path.h"

#include <QByteArray>
#include <QString>

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace larkspan {

namespace {

constexpr std::size_t MAX_EXTENSION_LENGTH = 8;

// Position of the suffix's dot; dots at the very start do not count.
qsizetype suffix_start(const QString& name)
{
    qsizetype first = 0;
    while (first < name.size() && name[first] == QChar('.')) {
        ++first;
    }
    const qsizetype dot = name.lastIndexOf(QChar('.'));
    return dot >= first && first < name.size() ? dot : -1;
}

QString url_extension(const std::string& raw_component)
{
    const QString component = QString::fromUtf8(raw_component);
    const qsizetype dot = suffix_start(component);
    if (dot < 0) {
        return QStringLiteral(".ts");
    }
    const QString suffix = component.mid(dot).toLower();
    return static_cast<std::size_t>(suffix.size()) <= MAX_EXTENSION_LENGTH ? suffix : QStringLiteral(".ts");
}

bool is_unusable(const QString& name)
{
    return name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..");
}

QString remove_forbidden(QString name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    name.removeIf([](QChar c) { return c == QChar(0) || forbidden.contains(c); });
    return name.trimmed();
}

} // namespace

SegmentNamer::SegmentNamer(OsKind os) : fold_case_(file_names_fold_case(os))
{
}

bool SegmentNamer::file_names_fold_case(OsKind os)
{
    return os == OsKind::Windows || os == OsKind::MacOS;
}

std::string SegmentNamer::name_for(const std::string& segment_url, std::size_t index)
{
    const std::string raw = url_file_name(segment_url);
    // The extension is taken before decoding and cleaning, so it gets the same
    // removal: a NUL, ':' or '\\' kept there would cut the path short, or
    // name a stream or a folder on Windows.
    const QString extension = remove_forbidden(url_extension(raw));
    const QString fallback = QString::fromStdString(fmt::format("segment_{:04d}", index)) + extension;

    // Bytes that are not UTF-8 become U+FFFD.
    QString name = QString::fromStdString(percent_decode(raw)).trimmed();
    if (is_unusable(name)) {
        name = fallback;
    }
    name = remove_forbidden(name);
    // Also when only the removal leaves "." or "..": such a file would land
    // outside the output folder.
    if (is_unusable(name)) {
        name = fallback;
    }

    std::string chosen = name.toStdString();
    if (is_used(chosen)) {
        const qsizetype dot = suffix_start(name);
        QString stem = dot < 0 ? name : name.left(dot);
        const QString suffix = dot < 0 ? extension : name.mid(dot);
        if (stem.isEmpty()) {
            stem = QString::fromStdString(fmt::format("segment_{:04d}", index));
        }
        int& n = next_repeat_.try_emplace(key_of(name.toStdString()), 2).first->second;
        while (is_used(chosen)) {
            chosen = (stem + QStringLiteral("_") + QString::number(n++) + suffix).toStdString();
        }
    }
    mark_used(chosen);
    return chosen;
}

bool SegmentNamer::is_used(const std::string& name) const
{
    return used_.contains(key_of(name));
}

void SegmentNamer::mark_used(const std::string& name)
{
    used_.insert(key_of(name));
}

std::string SegmentNamer::key_of(const std::string& name) const
{
    return fold_case_ ? QString::fromStdString(name).toCaseFolded().toStdString() : name;
}

} // namespace larkspan
