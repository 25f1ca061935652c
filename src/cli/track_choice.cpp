#include "cli/track_choice.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace larkspan::cli {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "de" names "de" and "de-DE"; "de-DE" names "de" too.
bool same_language(const std::string& wanted, const std::optional<std::string>& language)
{
    if (!language)
        return false;
    const std::string a = lower(wanted);
    const std::string b = lower(*language);
    return a == b || b.starts_with(a + "-") || a.starts_with(b + "-");
}

std::uint64_t shorter_side(const VariantDescription& v)
{
    return std::min(v.width.value_or(0), v.height.value_or(0));
}

std::vector<const VariantDescription*> with_pictures(const PresentationDescription& description)
{
    std::vector<const VariantDescription*> out;
    for (const auto& v : description.variants)
        if (!v.sound_only && v.height)
            out.push_back(&v);
    if (out.empty())
        for (const auto& v : description.variants)
            out.push_back(&v);
    return out;
}

const RenditionDescription* audio_of_language(const PresentationDescription& description,
                                              const VariantDescription& variant, const std::string& language)
{
    const ChoicePreferences one{PreferredQuality::Best, {language}};
    const PresentationChoice c = choose_for_variant(description, variant, one);
    if (c.audio_uris.empty())
        return nullptr;
    const auto* rendition = chosen_audio(description, variant, c.audio_uris.front());
    return rendition && same_language(language, rendition->language) ? rendition : nullptr;
}

std::optional<std::string> subtitles_of_language(const PresentationDescription& description,
                                                 const VariantDescription& variant, const std::string& language)
{
    const ChoicePreferences one{PreferredQuality::Best, {language}};
    const PresentationChoice c = choose_for_variant(description, variant, one);
    if (c.subtitle_uris.empty())
        return std::nullopt;
    return c.subtitle_uris.front();
}

void add_once(std::vector<std::string>& uris, const std::string& uri)
{
    if (std::find(uris.begin(), uris.end(), uri) == uris.end())
        uris.push_back(uri);
}

// The wish's URIs, each once: every one there is, or each language's.
template <typename Every, typename OfLanguage>
std::vector<std::string> wished_uris(const TrackWish& wish, const Every& every, const OfLanguage& of_language)
{
    std::vector<std::string> uris;
    if (wish.kind == TrackWish::Kind::All) {
        for (const auto& uri : every())
            add_once(uris, uri);
    } else if (wish.kind == TrackWish::Kind::Languages) {
        for (const auto& language : wish.languages)
            if (const auto uri = of_language(language))
                add_once(uris, *uri);
    }
    return uris;
}

std::vector<std::string> audio_uris(const PresentationDescription& description, const VariantDescription& variant,
                                    const TrackWish& wish)
{
    return wished_uris(
        wish,
        [&] {
            std::vector<std::string> all;
            for (const auto* rendition : description.audio_of(variant))
                all.push_back(rendition->uri.value_or(""));
            return all;
        },
        [&](const std::string& language) -> std::optional<std::string> {
            if (const auto* rendition = audio_of_language(description, variant, language))
                return rendition->uri.value_or("");
            return std::nullopt;
        });
}

std::vector<std::string> subtitle_uris(const PresentationDescription& description, const VariantDescription& variant,
                                       const TrackWish& wish)
{
    return wished_uris(
        wish,
        [&] {
            std::vector<std::string> all;
            for (const auto* rendition : description.subtitles_of(variant))
                if (rendition->uri)
                    all.push_back(*rendition->uri);
            return all;
        },
        [&](const std::string& language) { return subtitles_of_language(description, variant, language); });
}

} // namespace

const VariantDescription* variant_for(const PresentationDescription& description, const QualityWish& wish)
{
    if (!description.is_master())
        return nullptr;
    switch (wish.kind) {
    case QualityWish::Kind::Best:
        return preferred_variant(description, {PreferredQuality::Best, {}});
    case QualityWish::Kind::Worst:
        return preferred_variant(description, {PreferredQuality::Smallest, {}});
    case QualityWish::Kind::UpToHeight:
        break;
    }
    const auto candidates = with_pictures(description);
    const auto limit = static_cast<std::uint64_t>(wish.height);
    for (const auto* v : candidates) // best first
        if (shorter_side(*v) <= limit)
            return v;
    return *std::min_element(candidates.begin(), candidates.end(),
                             [](const auto* a, const auto* b) { return shorter_side(*a) < shorter_side(*b); });
}

PresentationChoice choice_for(const PresentationDescription& description, const TrackWishes& wishes,
                              const ChoicePreferences& preferences)
{
    const VariantDescription* variant =
        wishes.quality ? variant_for(description, *wishes.quality) : preferred_variant(description, preferences);
    PresentationChoice choice;
    if (variant) {
        choice = choose_for_variant(description, *variant, preferences);
        if (wishes.audio)
            choice.audio_uris = audio_uris(description, *variant, *wishes.audio);
        if (wishes.subtitles)
            choice.subtitle_uris = subtitle_uris(description, *variant, *wishes.subtitles);
    }
    choice.also_save_srt = wishes.save_srt;
    return choice;
}

std::vector<std::string> missing_languages(const PresentationDescription& description,
                                           const VariantDescription& variant, const TrackWish& wish, bool audio)
{
    std::vector<std::string> missing;
    if (wish.kind != TrackWish::Kind::Languages)
        return missing;
    for (const auto& language : wish.languages) {
        const bool found = audio ? audio_of_language(description, variant, language) != nullptr
                                 : subtitles_of_language(description, variant, language).has_value();
        if (!found)
            missing.push_back(language);
    }
    return missing;
}

} // namespace larkspan::cli
