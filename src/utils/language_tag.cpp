#include "utils/language_tag.h"

#include "utils/text.h"

#include <QLocale>
#include <QMap>
#include <QString>

#ifdef LARKSPAN_HAVE_ICU
#include <unicode/uloc.h>
#endif

#include <algorithm>

namespace larkspan {

namespace {

// Lower case, "-" between subtags.
std::string normalized(std::string_view tag)
{
    std::string text = to_lower(trim(tag));
    for (char& c : text) {
        if (c == '_') {
            c = '-';
        }
    }
    return text;
}

struct SplitTag {
    std::string primary;
    std::string rest; // the subtags after the primary one, "" when none
};

SplitTag split(std::string_view tag)
{
    const std::string text = normalized(tag);
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        return {text, {}};
    }
    return {text.substr(0, dash), text.substr(dash + 1)};
}

// Qt reads subtags only in their usual case: "Hant", "TW".
std::string qt_subtags(const std::string& rest)
{
    std::string out;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t dash = std::min(rest.find('-', start), rest.size());
        std::string subtag = rest.substr(start, dash - start);
        const bool letters = std::all_of(subtag.begin(), subtag.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (letters && subtag.size() == 2) {
            std::transform(subtag.begin(), subtag.end(), subtag.begin(),
                           [](char c) { return static_cast<char>(c - 'a' + 'A'); });
        } else if (letters && subtag.size() == 4) {
            subtag[0] = static_cast<char>(subtag[0] - 'a' + 'A');
        }
        out += (out.empty() ? "" : "-") + subtag;
        start = dash + 1;
    }
    return out;
}

// QLocale::AnyLanguage when Qt knows no such code (2 or 3 letters).
QLocale::Language language_of(const std::string& primary)
{
    if (primary.size() < 2 || primary.size() > 3) {
        return QLocale::AnyLanguage;
    }
    const QLocale::Language language = QLocale::codeToLanguage(QString::fromStdString(primary));
    return language == QLocale::C ? QLocale::AnyLanguage : language;
}

bool same_language(const std::string& a, const std::string& b)
{
    const QLocale::Language language_a = language_of(a);
    const QLocale::Language language_b = language_of(b);
    if (language_a == QLocale::AnyLanguage || language_b == QLocale::AnyLanguage) {
        return !a.empty() && a == b;
    }
    return language_a == language_b;
}

// The name most of the language's locales give themselves: a tag without a
// region means no region ("en" is "English", not "American English").
QString common_native_name(QLocale::Language language)
{
    QMap<QString, int> counts;
    for (const QLocale& locale : QLocale::matchingLocales(language, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const QString name = locale.nativeLanguageName();
        if (!name.isEmpty()) {
            ++counts[name];
        }
    }
    const QString fallback = QLocale(language).nativeLanguageName();
    QString best = fallback;
    int best_count = counts.value(fallback, 0);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best_count) {
            best = it.key();
            best_count = it.value();
        }
    }
    return best;
}

} // namespace

LanguageMatch match_language(std::string_view wanted, std::string_view tag)
{
    const SplitTag a = split(wanted);
    const SplitTag b = split(tag);
    if (!same_language(a.primary, b.primary)) {
        return LanguageMatch::None;
    }
    return a.rest == b.rest ? LanguageMatch::Exact : LanguageMatch::Language;
}

std::string language_display_name(std::string_view tag)
{
    const SplitTag parts = split(tag);
    const QLocale::Language language = language_of(parts.primary);
    if (language == QLocale::AnyLanguage) {
        return std::string(trim(tag));
    }
    QString name;
    if (!parts.rest.empty()) {
        const QLocale locale(QString::fromStdString(parts.primary + "-" + qt_subtags(parts.rest)));
        if (locale.language() == language) {
            name = locale.nativeLanguageName();
        }
    }
    if (name.isEmpty()) {
        name = common_native_name(language);
    }
    if (name.isEmpty()) {
        return std::string(trim(tag));
    }
    name[0] = name[0].toUpper();
    return name.toStdString();
}

namespace {

// Qt names languages in English or in their own words only; the CLDR names
// in other languages come from ICU, which Qt itself is built on.
QString name_from_icu([[maybe_unused]] const QString& code, [[maybe_unused]] std::string_view locale_code)
{
#ifdef LARKSPAN_HAVE_ICU
    const std::string display_locale(locale_code);
    UChar buffer[128] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uloc_getDisplayLanguage(code.toStdString().c_str(), display_locale.c_str(), buffer, 128, &status);
    // ICU answers a code it has no name for with the code itself.
    if (U_SUCCESS(status) && length > 0 && length < 128) {
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
        if (name.compare(code, Qt::CaseInsensitive) != 0) {
            return name;
        }
    }
#endif
    return {};
}

} // namespace

std::string language_name_in(std::string_view tag, std::string_view locale_code)
{
    const SplitTag parts = split(tag);
    const QLocale::Language language = language_of(parts.primary);
    if (language == QLocale::AnyLanguage) {
        return std::string(trim(tag));
    }
    const QLocale interface_locale(QString::fromUtf8(locale_code.data(), static_cast<qsizetype>(locale_code.size())));
    QString name;
    if (interface_locale.language() != QLocale::English) {
        name = name_from_icu(QLocale::languageToCode(language), locale_code);
        if (name.isEmpty() && interface_locale.language() == language) {
            name = common_native_name(language);
        }
    }
    if (!name.isEmpty()) {
        name[0] = name[0].toUpper();
        return name.toStdString();
    }
    return QLocale::languageToString(language).toStdString();
}

std::string track_label(std::string_view name, std::string_view tag, std::string_view locale_code)
{
    const std::string language = language_name_in(tag, locale_code);
    const QString shown = QString::fromStdString(std::string(trim(name)));
    const QLocale::Language known = language_of(split(tag).primary);
    const std::string names[] = {std::string(trim(tag)), language, language_display_name(tag),
                                 known == QLocale::AnyLanguage ? std::string()
                                                               : QLocale::languageToString(known).toStdString()};
    const bool only_the_language =
        shown.isEmpty() || std::any_of(std::begin(names), std::end(names), [&](const auto& n) {
            return shown.compare(QString::fromStdString(n), Qt::CaseInsensitive) == 0;
        });
    return only_the_language ? language : shown.toStdString() + " \u00b7 " + language;
}

std::string mp4_language_code(std::string_view tag)
{
    const std::string primary = split(tag).primary;
    const QLocale::Language language = language_of(primary);
    if (language == QLocale::AnyLanguage) {
        return "und";
    }
    for (const auto type : {QLocale::ISO639Part2T, QLocale::ISO639Part3}) {
        const QString code = QLocale::languageToCode(language, type);
        if (code.size() == 3) {
            return code.toStdString();
        }
    }
    return primary.size() == 3 ? primary : "und";
}

} // namespace larkspan
