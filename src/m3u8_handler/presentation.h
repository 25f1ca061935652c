#pragma once
// What a task downloads: the media playlist of the chosen variant and, when
// the sound comes apart from the picture, that of its audio rendition.
#include "m3u8_handler/segment_info.h"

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
};

struct Presentation {
    MediaPlaylist video;
    std::optional<AudioRendition> audio_rendition = std::nullopt;
    std::optional<MediaPlaylist> audio = std::nullopt; // the rendition's playlist, when it has one
};

} // namespace larkspan
