#pragma once
// What a task downloads: the media playlist of the chosen variant and, when
// the sound comes apart from the picture, that of its audio rendition.
#include "m3u8_handler/segment_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

// One media playlist as the task follows it.
struct MediaPlaylist {
    std::string url; // as requested: fetched again to follow a live playlist
    std::vector<SegmentInfo> segments;
    // No segment will be added (EXT-X-ENDLIST, or a VOD playlist).
    bool ended = true;
    double target_duration = 0.0;             // seconds; 0 when the playlist gives none
    std::uint64_t discontinuity_sequence = 0; // EXT-X-DISCONTINUITY-SEQUENCE; 0 when absent
};

// The audio rendition chosen for the variant.
struct AudioRendition {
    std::string name;
    std::optional<std::string> language;
    std::optional<std::string> uri; // absolute; absent when the sound is in the variant
    bool is_default = false;        // the playlist's DEFAULT mark
};

// A subtitle rendition chosen for the variant (WebVTT segments).
struct SubtitleRendition {
    std::string name;
    std::optional<std::string> language;
    std::string uri; // absolute
    bool is_default = false;
    bool forced = false;
    MediaPlaylist playlist;
};

// A further sound track chosen beside the first.
struct ExtraAudio {
    AudioRendition rendition;
    std::optional<MediaPlaylist> playlist; // absent when the sound is in the variant
};

// A variant whose playlist failed, and the one used in its place. Labels
// are qualities as a user knows them: "1080p", else the bandwidth ("2.5 Mb/s").
struct VariantFallback {
    std::string failed;
    std::string cause; // "HTTP 404", or the failure's own text
    std::string used;
};

struct Presentation {
    MediaPlaylist video;
    std::optional<AudioRendition> audio_rendition = std::nullopt;
    std::optional<MediaPlaylist> audio = std::nullopt; // the rendition's playlist, when it has one
    std::vector<VariantFallback> fallbacks = {};       // in the order they happened
    // Chosen beyond the first sound track, in track order.
    std::vector<ExtraAudio> more_audio = {};
    std::vector<SubtitleRendition> subtitles = {};
    std::string variant_label = {}; // "1920×1080 · 5.2 Mb/s · H.264" when a master playlist was read
};

} // namespace larkspan
