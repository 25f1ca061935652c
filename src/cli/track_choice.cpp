#include "cli/track_choice.h"

#include "utils/language_tag.h"

#include <algorithm>

namespace larkspan::cli {

namespace {

// The same language, whatever the tag's length or spelling: "en" names
// "en-US" and "eng", "en-US" names "en".
bool same_language(const std::string& wanted, const std::optional<std::string>& language)
{
    return language && match_language(wanted, *language) != LanguageMatch::None;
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
            const auto group = description.audio_of(variant);
            for (const auto* rendition : group)
                all.push_back(choice_entry(group, *rendition));
            return all;
        },
        [&](const std::string& language) -> std::optional<std::string> {
            if (const auto* rendition = audio_of_language(description, variant, language))
                return choice_entry(description.audio_of(variant), *rendition);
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
    return variant_up_to(description, static_cast<std::uint64_t>(std::max(wish.height, 0)));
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
