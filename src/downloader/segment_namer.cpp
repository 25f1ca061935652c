#include "downloader/segment_namer.h"

#include <QByteArray>
#include <QString>

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace larkspan {

namespace {

constexpr std::size_t MAX_EXTENSION_LENGTH = 8;

// The URL's path, without scheme, authority, query and fragment.
std::string_view url_path(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        const std::size_t path_start = url.find_first_of("/?#", scheme_end + 3);
        url = path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
    }
    return url.substr(0, url.find_first_of("?#"));
}

// The last path component, skipping empty and "." components.
std::string last_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
        }
        start = end + 1;
    }
    return std::string(last);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding as UTF-8; malformed escapes stay, bad bytes become U+FFFD.
QString percent_decode(const std::string& text) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes.append(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

// Position of the suffix's dot; dots at the very start do not count.
qsizetype suffix_start(const QString& name) {
    qsizetype first = 0;
    while (first < name.size() && name[first] == QChar('.')) {
        ++first;
    }
    const qsizetype dot = name.lastIndexOf(QChar('.'));
    return dot >= first && first < name.size() ? dot : -1;
}

QString url_extension(const std::string& raw_component) {
    const QString component = QString::fromUtf8(raw_component);
    const qsizetype dot = suffix_start(component);
    if (dot < 0) {
        return QStringLiteral(".ts");
    }
    const QString suffix = component.mid(dot).toLower();
    return static_cast<std::size_t>(suffix.size()) <= MAX_EXTENSION_LENGTH ? suffix : QStringLiteral(".ts");
}

bool is_unusable(const QString& name) {
    return name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..");
}

QString remove_forbidden(QString name) {
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    name.removeIf([](QChar c) { return c == QChar(0) || forbidden.contains(c); });
    return name.trimmed();
}

} // namespace

SegmentNamer::SegmentNamer(OsKind os) : fold_case_(file_names_fold_case(os)) {}

bool SegmentNamer::file_names_fold_case(OsKind os) { return os == OsKind::Windows || os == OsKind::MacOS; }

std::string SegmentNamer::name_for(const std::string& segment_url, std::size_t index) {
    const std::string raw = last_component(url_path(segment_url));
    // The extension is taken before decoding and cleaning, so it gets the same
    // removal: a NUL, ':' or '\\' kept there would cut the path short, or
    // name a stream or a folder on Windows.
    const QString extension = remove_forbidden(url_extension(raw));
    const QString fallback = QString::fromStdString(fmt::format("segment_{:04d}", index)) + extension;

    QString name = percent_decode(raw).trimmed();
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

bool SegmentNamer::is_used(const std::string& name) const { return used_.contains(key_of(name)); }

void SegmentNamer::mark_used(const std::string& name) { used_.insert(key_of(name)); }

std::string SegmentNamer::key_of(const std::string& name) const {
    return fold_case_ ? QString::fromStdString(name).toCaseFolded().toStdString() : name;
}

} // namespace larkspan
