#pragma once
// What a download takes from a presentation, as a plain value the engine is
// handed, and the rules that make it from the user's preferences.
#include "m3u8_handler/presentation_description.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

struct PresentationChoice {
    std::string variant_uri; // absolute; empty for an address that is a media playlist
    // Absolute, in track order: the first is the default track. A rendition
    // carried in the variant itself (it has no URI) is named by choice_entry.
    // Empty: the variant's own sound, as it comes.
    std::vector<std::string> audio_uris;
    std::vector<std::string> subtitle_uris; // absolute, in track order
    bool also_save_srt = false;             // each subtitle track also as NAME.LANG.srt beside the MP4

    friend bool operator==(const PresentationChoice&, const PresentationChoice&) = default;
};

enum class PreferredQuality { Best, UpTo2160p, UpTo1440p, UpTo1080p, UpTo720p, UpTo480p, Smallest };

struct ChoicePreferences {
    PreferredQuality quality = PreferredQuality::Best;
    // Language tags, most wanted first ("de", "en-US"); empty: the playlist's
    // defaults, and no subtitles.
    std::vector<std::string> languages;
};

// The settings' texts: "best", "2160p", "1440p", "1080p", "720p", "480p",
// "smallest". Parsing ignores case and surrounding blanks; absent for any
// other text.
std::string format_preferred_quality(PreferredQuality quality);
std::optional<PreferredQuality> parse_preferred_quality(std::string_view text);
// "de,en-US": blanks around each tag and empty entries dropped, and a tag
// repeated (case aside) kept only where it first stands.
std::string format_language_list(const std::vector<std::string>& languages);
std::vector<std::string> parse_language_list(std::string_view text);
// Both settings at once; a quality text that cannot be read is Best.
ChoicePreferences parse_choice_preferences(std::string_view quality, std::string_view languages);

// The variant the preferences pick; null for a media playlist.
//   Best: the greatest BANDWIDTH, the first among equals (as without a choice).
//   Up to N p: the best whose picture's shorter side is at most N; when every
//     picture is larger, the smallest picture. Variants of sound alone, and
//     those without RESOLUTION while others have one, are passed over unless
//     nothing else is left.
//   Smallest: the least BANDWIDTH (missing counts as 0), the first among
//     equals, passing over the same variants.
const VariantDescription* preferred_variant(const PresentationDescription& description,
                                            const ChoicePreferences& preferences);
// Up to `height` p as above, for any height. Among variants without a picture
// size, those whose CODECS name a picture come before those without CODECS,
// and sound alone comes last.
const VariantDescription* variant_up_to(const PresentationDescription& description, std::uint64_t height);

// The whole choice for `variant` (one of description.variants):
//   audio: one track of the variant's AUDIO group, of the first preferred
//     language that the group has (a tag that names the language as it is
//     written before one that names the same language alone: "de" takes
//     "de", then "de-DE"); when none: the group's DEFAULT, else its first
//     AUTOSELECT, else its first. Among several of that language the same
//     order decides. No AUDIO group: none.
//   subtitles: one track, of the first preferred language that the SUBTITLES
//     group has, a FORCED one only when nothing else has that language;
//     none when no preferred language is there.
PresentationChoice choose_for_variant(const PresentationDescription& description, const VariantDescription& variant,
                                      const ChoicePreferences& preferences);

// choose_for_variant of preferred_variant; for a media playlist an empty
// choice. With default preferences this is exactly what a download takes
// without a choice.
PresentationChoice choose_presentation(const PresentationDescription& description,
                                       const ChoicePreferences& preferences = {});

// How a choice names a rendition of `group`: its URI; one without URI (its
// media is in the variant) by "", or when the group has an earlier one without
// URI, by "#" and its NAME (unique in a group).
std::string choice_entry(const std::vector<const RenditionDescription*>& group, const RenditionDescription& rendition);
// True for an entry of a rendition without URI.
bool carried_in_variant(std::string_view entry);

// The rendition a choice's entry stands for in the variant's group; null
// when none.
const RenditionDescription* chosen_audio(const PresentationDescription& description, const VariantDescription& variant,
                                         const std::string& uri);
const RenditionDescription* chosen_subtitles(const PresentationDescription& description,
                                             const VariantDescription& variant, const std::string& uri);

} // namespace larkspan
