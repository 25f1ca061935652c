#pragma once
// The WebVTT segments of one subtitle rendition made into one track on the
// video's timeline (RFC 8216 section 3.5).
#include "m3u8_handler/webvtt.h"

#include <cstdint>
#include <vector>

namespace larkspan {

// MPEG-TS timestamps count 90 kHz ticks in 33 bits.
inline constexpr std::uint64_t MPEGTS_CLOCK = 90000;
inline constexpr std::uint64_t MPEGTS_WRAP = std::uint64_t{1} << 33;

// The segment's cues with times in milliseconds from `origin`, the MPEG-TS
// time (90 kHz) where the video's timeline begins (where the MP4 has 0).
// With X-TIMESTAMP-MAP a cue at LOCAL + d is shown at MPEGTS + d; the 33-bit
// clock may have wrapped between the two, so times are taken modulo 2^33,
// the nearer way round. A segment without the map is already on the
// video's timeline (players treat it so; the RFC asks for the map only when
// the media's timestamps do not begin at 0). Cues that end before the
// origin are dropped; one that began before it begins at 0.
std::vector<WebVttCue> map_to_timeline(const WebVttSegment& segment, std::uint64_t origin);

// All segments mapped and joined in time order. A cue that segments repeat
// (a cue across a segment boundary is written in both) appears once; one
// continued in the next segment (same text and settings, beginning where
// the other ends) becomes one cue.
std::vector<WebVttCue> join_subtitle_segments(const std::vector<WebVttSegment>& segments, std::uint64_t origin);

} // namespace larkspan
