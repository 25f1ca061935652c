#pragma once
// The WebVTT segments of one subtitle rendition made into one track on the
// picture's timeline (RFC 8216 section 3.5).
#include "m3u8_handler/webvtt.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace larkspan {

// MPEG-TS timestamps count 90 kHz ticks in 33 bits.
inline constexpr std::uint64_t MPEGTS_CLOCK = 90000;
inline constexpr std::uint64_t MPEGTS_WRAP = std::uint64_t{1} << 33;

// A start in seconds as FFmpeg reports it (negative for a stream that
// begins shortly before the 33-bit wrap) on the 33-bit clock.
std::uint64_t mpegts_time(double seconds);

// One run of the picture (between discontinuities, or a piece of one after a
// hole) as it lies on the output's timeline.
struct PictureRun {
    std::uint64_t discontinuity_sequence = 0;
    std::uint64_t origin = 0;  // MPEG-TS time where the run's picture begins
    std::int64_t start_ms = 0; // where that is on the output's timeline

    friend bool operator==(const PictureRun&, const PictureRun&) = default;
};

struct SubtitleTimeline {
    std::vector<PictureRun> runs; // in order; none: one run from MPEG-TS time 0 at 0
    // The picture's end: cues are cut there and none begins after it.
    std::optional<std::int64_t> end_ms;
};

// A subtitle segment and the discontinuity run it belongs to (the
// playlist's numbering, the same across renditions).
struct SubtitleSegment {
    WebVttSegment vtt;
    std::uint64_t discontinuity_sequence = 0;
};

// The segment's cues with times in milliseconds from `origin`, the MPEG-TS
// time (90 kHz) where the timeline begins. A cue at LOCAL + d is shown at
// MPEGTS + d; a segment without X-TIMESTAMP-MAP has cue time 0 at MPEG-TS
// time 0. The 33-bit clock may have wrapped between the two, so times are
// taken modulo 2^33, the nearer way round. Cues that end before the origin
// are dropped; one that began before it begins at 0.
std::vector<WebVttCue> map_to_timeline(const WebVttSegment& segment, std::uint64_t origin);

// All segments mapped and joined in time order, each through the picture
// run of its own discontinuity sequence (the nearest one before when the
// picture has no such run), and kept within that run's stretch of the
// timeline and before the picture's end. A cue that segments repeat (a cue
// across a segment boundary is written in both) appears once; one continued
// in the next segment (same text and settings, beginning where the other
// ends) becomes one cue.
std::vector<WebVttCue> join_subtitle_segments(const std::vector<SubtitleSegment>& segments,
                                              const SubtitleTimeline& timeline);
// One run: the timeline's 0 at `origin`.
std::vector<WebVttCue> join_subtitle_segments(const std::vector<WebVttSegment>& segments, std::uint64_t origin);

} // namespace larkspan
