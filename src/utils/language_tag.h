#pragma once
// Language tags as playlists write them: RFC 5646 ("en", "de-DE", "zh-Hant"),
// and in practice also ISO 639-2 codes ("eng", "ger") and "_" for "-".
#include <string>
#include <string_view>

namespace larkspan {

enum class LanguageMatch {
    None,
    Language, // the same language, another or no region or script ("de" and "de-AT")
    Exact,    // the same language and the same further subtags ("en-US", "EN_us"; "en" and "eng")
};

// How `tag` answers `wanted`, in both directions alike; case never matters.
LanguageMatch match_language(std::string_view wanted, std::string_view tag);

// The language by its own name, first letter capitalised ("English",
// "Deutsch", "Français", "日本語"), so a viewer finds theirs whatever the
// interface language; a region or script named in the tag is named too
// ("British English", "繁體中文"). The tag as written when it names no
// language Qt knows ("und", "qaa").
std::string language_display_name(std::string_view tag);

// The language named in the language of `locale_code` ("zh_CN", "en_US"):
// "en" -> "英语" or "English", "de-AT" -> "德语" or "German"; the tag as
// written when it names no language Qt knows. Only the language is named:
// the caller shows the tag beside it.
std::string language_name_in(std::string_view tag, std::string_view locale_code);

// What to call a track whose playlist name is `name` and whose tag is `tag`:
// the language in the interface language when the name only names the
// language ("English" or "en" -> "英语"), else the name and the language
// ("Commentary · 英语").
std::string track_label(std::string_view name, std::string_view tag, std::string_view locale_code);

// The ISO 639-2/T code an MP4 track carries ("en" -> "eng", "de" and "ger" ->
// "deu"); "und" when the tag names no known language.
std::string mp4_language_code(std::string_view tag);

} // namespace larkspan
