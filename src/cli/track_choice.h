#pragma once
// What the command line's --quality, --audio, --subs and --srt take from a
// presentation, as the choice handed to the engine.
#include "cli/cli_values.h"
#include "m3u8_handler/presentation_choice.h"

#include <optional>
#include <string>
#include <vector>

namespace larkspan::cli {

struct TrackWishes {
    std::optional<QualityWish> quality;
    std::optional<TrackWish> audio;
    std::optional<TrackWish> subtitles;
    bool save_srt = false;
};

// The variant the wish picks (null for a media playlist):
//   best: the first (best) variant; worst: the least bandwidth;
//   a height: as variant_up_to (a picture whenever there is one, never sound
//   alone then).
const VariantDescription* variant_for(const PresentationDescription& description, const QualityWish& wish);

// The whole choice. Tracks not wished for follow `preferences` (the
// settings'). Languages: one track per language the group has, in the order
// given; a language it lacks adds nothing. "none" sound keeps only the
// variant's own sound (no rendition is fetched).
PresentationChoice choice_for(const PresentationDescription& description, const TrackWishes& wishes,
                              const ChoicePreferences& preferences);

// The languages of `wish` the presentation's chosen variant cannot give.
std::vector<std::string> missing_languages(const PresentationDescription& description,
                                           const VariantDescription& variant, const TrackWish& wish, bool audio);

} // namespace larkspan::cli
