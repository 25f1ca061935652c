/*
 * Turns a user's quality and language preferences into concrete picks from a described
 * presentation: a variant, then an audio and a subtitle rendition belonging to it. Preferences are
 * read from text, preferred_variant picks the variant, and choose_for_variant records the picks as
 * strings. Those strings can later be resolved by chosen_audio and chosen_subtitles, which
 * recompute choice_entry for each candidate. The quality choices rely on the description listing
 * its variants best first. Returned pointers refer to elements owned by the description, so it
 * must outlive them.
 */
#include "m3u8_handler/presentation_choice.h"

#include "utils/language_tag.h"
#include "utils/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace larkspan {

namespace {

// One table serves both directions, format_preferred_quality and parse_preferred_quality. The
// texts must stay lower case, because the parser lowers its input before comparing.
constexpr std::array<std::pair<PreferredQuality, std::string_view>, 7> QUALITY_TEXTS = {{
    {PreferredQuality::Best, "best"},
    {PreferredQuality::UpTo2160p, "2160p"},
    {PreferredQuality::UpTo1440p, "1440p"},
    {PreferredQuality::UpTo1080p, "1080p"},
    {PreferredQuality::UpTo720p, "720p"},
    {PreferredQuality::UpTo480p, "480p"},
    {PreferredQuality::Smallest, "smallest"},
}};

// The 0 for Best and Smallest is not a usable cap: preferred_variant handles both before it calls
// this.
std::uint64_t cap_of(PreferredQuality quality)
{
    switch (quality) {
    case PreferredQuality::UpTo2160p:
        return 2160;
    case PreferredQuality::UpTo1440p:
        return 1440;
    case PreferredQuality::UpTo1080p:
        return 1080;
    case PreferredQuality::UpTo720p:
        return 720;
    case PreferredQuality::UpTo480p:
        return 480;
    default:
        return 0;
    }
}

// The picture's shorter side, so that a portrait 1080×1920 counts as 1080p.
std::optional<std::uint64_t> picture_side(const VariantDescription& variant)
{
    if (variant.width && variant.height) {
        return std::min(*variant.width, *variant.height);
    }
    // A height alone stands in for the shorter side; a width alone gives no size.
    return variant.height;
}

// The variants a capped or smallest choice looks at, best first: those with
// a picture size, else those whose CODECS name a picture, else those not of
// sound alone, else all. Sound alone never counts as sized.
std::vector<const VariantDescription*> picture_variants(const std::vector<VariantDescription>& variants)
{
    std::vector<const VariantDescription*> sized;
    std::vector<const VariantDescription*> named_video;
    std::vector<const VariantDescription*> pictures;
    std::vector<const VariantDescription*> all;
    for (const auto& variant : variants) {
        if (picture_side(variant) && !variant.sound_only) {
            sized.push_back(&variant);
        }
        if (variant.names_video) {
            named_video.push_back(&variant);
        }
        if (!variant.sound_only) {
            pictures.push_back(&variant);
        }
        all.push_back(&variant);
    }
    // The first non-empty pool wins outright, so a single sized variant keeps the unsized ones out
    // of the choice.
    for (const auto* pool : {&sized, &named_video, &pictures}) {
        if (!pool->empty()) {
            return *pool;
        }
    }
    // Reached when every variant is sound alone and none names a picture. The result is empty only
    // for an empty input, which least_bandwidth depends on.
    return all;
}

// Takes the best variant within the cap, or the smallest picture when none fits. With sides 1080,
// 720 and 480, a cap of 720 passes over 1080 and returns 720; with only 1080 and 720, a cap of 480
// returns 720. An empty pool gives null.
const VariantDescription* capped_variant(const std::vector<const VariantDescription*>& pool, std::uint64_t cap)
{
    const VariantDescription* smallest = nullptr;
    for (const VariantDescription* variant : pool) {
        const auto side = picture_side(*variant);
        if (!side) {
            return pool.front(); // no sizes at all: nothing to cap by
        }
        if (*side <= cap) {
            return variant; // best first: the first that fits is the best
        }
        // Only variants with a side get this far, so dereferencing the side of the stored one is
        // valid. On equal sides the earlier, better variant stays.
        if (!smallest || *side < *picture_side(*smallest)) {
            smallest = variant;
        }
    }
    return smallest;
}

// The pool must not be empty, since its front is read at once. Equal bandwidths keep the earlier
// variant.
const VariantDescription* least_bandwidth(const std::vector<const VariantDescription*>& pool)
{
    const VariantDescription* least = pool.front();
    for (const VariantDescription* variant : pool) {
        if (variant->bandwidth.value_or(0) < least->bandwidth.value_or(0)) {
            least = variant;
        }
    }
    return least;
}

// DEFAULT, then AUTOSELECT, then the order written (a stable sort keeps it).
void sort_by_marks(std::vector<const RenditionDescription*>& renditions, bool forced_last)
{
    const auto rank = [forced_last](const RenditionDescription* r) {
        // Pairs compare left to right and false sorts before true, so with forced_last a forced
        // DEFAULT (true, 0) still comes after an unmarked rendition that is not forced (false, 2).
        return std::pair{forced_last && r->forced, r->is_default ? 0 : r->autoselect ? 1 : 2};
    };
    std::stable_sort(
        renditions.begin(), renditions.end(),
        [&rank](const RenditionDescription* a, const RenditionDescription* b) { return rank(a) < rank(b); });
}

// Of the renditions, those of the first preferred language present, best
// match and marks first.
std::vector<const RenditionDescription*> of_preferred_language(const std::vector<const RenditionDescription*>& group,
                                                               const std::vector<std::string>& languages,
                                                               bool forced_last)
{
    // Language order outweighs match quality: a Language-level match for the first wanted language
    // beats an exact match for the second. Renditions without a language never match.
    for (const std::string& wanted : languages) {
        for (const LanguageMatch level : {LanguageMatch::Exact, LanguageMatch::Language}) {
            std::vector<const RenditionDescription*> found;
            for (const RenditionDescription* rendition : group) {
                if (rendition->language && match_language(wanted, *rendition->language) == level) {
                    found.push_back(rendition);
                }
            }
            if (!found.empty()) {
                sort_by_marks(found, forced_last);
                return found;
            }
        }
    }
    return {};
}

// The group must be the full one the entry was made from, because choice_entry depends on which
// rendition without a URI comes first.
const RenditionDescription* by_entry(const std::vector<const RenditionDescription*>& group, const std::string& entry)
{
    for (const RenditionDescription* rendition : group) {
        if (choice_entry(group, *rendition) == entry) {
            return rendition;
        }
    }
    return nullptr;
}

} // namespace

std::string format_preferred_quality(PreferredQuality quality)
{
    for (const auto& [value, text] : QUALITY_TEXTS) {
        if (value == quality) {
            return std::string(text);
        }
    }
    return "best";
}

// Ignores case and surrounding blanks; unknown text gives an absent value, leaving the default to
// the caller.
std::optional<PreferredQuality> parse_preferred_quality(std::string_view text)
{
    const std::string lower = to_lower(trim(text));
    for (const auto& [value, name] : QUALITY_TEXTS) {
        if (lower == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::string format_language_list(const std::vector<std::string>& languages)
{
    std::string given;
    for (const std::string& language : languages) {
        // The trailing comma adds only an empty last piece, which the parser drops. For example,
        // "en", "", "EN", "fr" become "en,,EN,fr," and come out as "en,fr".
        given += language + ",";
    }
    // The same rules as for reading: no blanks, no empty or repeated entries.
    std::string text;
    for (const std::string& language : parse_language_list(given)) {
        text += (text.empty() ? "" : ",") + language;
    }
    return text;
}

std::vector<std::string> parse_language_list(std::string_view text)
{
    std::vector<std::string> languages;
    for (std::size_t start = 0; start <= text.size();) {
        // Clamping to the text's size handles the last piece: an unclamped npos plus one would
        // wrap to 0 and restart the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string language(trim(text.substr(start, comma - start)));
        // Repeats are found without regard to case, and the first spelling is the one kept.
        const bool seen = std::any_of(languages.begin(), languages.end(),
                                      [&](const std::string& known) { return to_lower(known) == to_lower(language); });
        if (!language.empty() && !seen) {
            languages.push_back(std::move(language));
        }
        start = comma + 1;
    }
    return languages;
}

// Never fails on unknown input: an unrecognised quality becomes Best.
ChoicePreferences parse_choice_preferences(std::string_view quality, std::string_view languages)
{
    return ChoicePreferences{parse_preferred_quality(quality).value_or(PreferredQuality::Best),
                             parse_language_list(languages)};
}

const VariantDescription* preferred_variant(const PresentationDescription& description,
                                            const ChoicePreferences& preferences)
{
    if (description.variants.empty()) {
        return nullptr;
    }
    // Best takes the first variant as listed, without the picture filter the other choices go
    // through.
    if (preferences.quality == PreferredQuality::Best) {
        return &description.variants.front();
    }
    if (preferences.quality == PreferredQuality::Smallest) {
        return least_bandwidth(picture_variants(description.variants));
    }
    return variant_up_to(description, cap_of(preferences.quality));
}

const VariantDescription* variant_up_to(const PresentationDescription& description, std::uint64_t height)
{
    if (description.variants.empty()) {
        return nullptr;
    }
    return capped_variant(picture_variants(description.variants), height);
}

// Names a rendition by its URI or, lacking one, by its place in the group: the first without a URI
// gets an empty entry, later ones "#" and their name. Two such renditions "English" and
// "Commentary" give "" and "#Commentary". The comparison is by address, so pass the group's own
// element, not a copy.
std::string choice_entry(const std::vector<const RenditionDescription*>& group, const RenditionDescription& rendition)
{
    if (rendition.uri) {
        return *rendition.uri;
    }
    const auto first = std::find_if(group.begin(), group.end(), [](const auto* r) { return !r->uri; });
    return first == group.end() || *first == &rendition ? std::string() : "#" + rendition.name;
}

// Recognises the two forms choice_entry gives to renditions without a URI.
bool carried_in_variant(std::string_view entry)
{
    return entry.empty() || entry.starts_with('#');
}

PresentationChoice choose_for_variant(const PresentationDescription& description, const VariantDescription& variant,
                                      const ChoicePreferences& preferences)
{
    PresentationChoice choice;
    choice.variant_uri = variant.uri;
    const std::vector<const RenditionDescription*> group = description.audio_of(variant);
    std::vector<const RenditionDescription*> audio = of_preferred_language(group, preferences.languages, false);
    // Audio falls back to the whole group ordered by its marks when no preferred language is
    // present. Sorting works on a copy, as group must keep its order for choice_entry.
    if (audio.empty()) {
        audio = group;
        sort_by_marks(audio, false);
    }
    if (!audio.empty()) {
        choice.audio_uris.push_back(choice_entry(group, *audio.front()));
    }
    std::vector<const RenditionDescription*> fetchable; // a subtitle rendition has its own playlist
    for (const RenditionDescription* rendition : description.subtitles_of(variant)) {
        if (rendition->uri) {
            fetchable.push_back(rendition);
        }
    }
    // Subtitles have no such fallback: without a preferred language match none are chosen. A
    // forced rendition is picked only when its match level offers no other.
    const auto subtitles = of_preferred_language(fetchable, preferences.languages, true);
    if (!subtitles.empty()) {
        choice.subtitle_uris.push_back(*subtitles.front()->uri);
    }
    return choice;
}

PresentationChoice choose_presentation(const PresentationDescription& description, const ChoicePreferences& preferences)
{
    const VariantDescription* variant = preferred_variant(description, preferences);
    return variant ? choose_for_variant(description, *variant, preferences) : PresentationChoice{};
}

// Returns null when no audio rendition of this variant yields the entry, as can happen with an
// entry chosen for another variant.
const RenditionDescription* chosen_audio(const PresentationDescription& description, const VariantDescription& variant,
                                         const std::string& uri)
{
    return by_entry(description.audio_of(variant), uri);
}

const RenditionDescription* chosen_subtitles(const PresentationDescription& description,
                                             const VariantDescription& variant, const std::string& uri)
{
    return by_entry(description.subtitles_of(variant), uri);
}

} // namespace larkspan
