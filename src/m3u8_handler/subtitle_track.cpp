#include "m3u8_handler/subtitle_track.h"

#include <algorithm>

namespace larkspan {

namespace {

constexpr std::int64_t TICKS_PER_MS = MPEGTS_CLOCK / 1000;

// `ticks` after `origin` on the 33-bit clock, the nearer way round: negative
// when it lies before.
std::int64_t ticks_from(std::int64_t ticks, std::uint64_t origin)
{
    constexpr auto wrap = static_cast<std::int64_t>(MPEGTS_WRAP);
    std::int64_t delta = (ticks - static_cast<std::int64_t>(origin % MPEGTS_WRAP)) % wrap;
    if (delta < 0) {
        delta += wrap;
    }
    return delta >= wrap / 2 ? delta - wrap : delta;
}

std::int64_t rounded_ms(std::int64_t ticks)
{
    const std::int64_t half = TICKS_PER_MS / 2;
    return ticks >= 0 ? (ticks + half) / TICKS_PER_MS : -((-ticks + half) / TICKS_PER_MS);
}

} // namespace

std::vector<WebVttCue> map_to_timeline(const WebVttSegment& segment, std::uint64_t origin)
{
    std::vector<WebVttCue> mapped;
    for (WebVttCue cue : segment.cues) {
        if (const auto& map = segment.timestamp_map) {
            // The cue's own time as MPEG-TS time, then measured from the origin.
            const auto at = [&](std::int64_t ms) {
                const std::int64_t ticks = static_cast<std::int64_t>(map->mpegts) + (ms - map->local_ms) * TICKS_PER_MS;
                return rounded_ms(ticks_from(ticks, origin));
            };
            const std::int64_t length = cue.end_ms - cue.start_ms;
            cue.start_ms = at(cue.start_ms);
            cue.end_ms = cue.start_ms + length; // one wrap decision for both ends
        }
        if (cue.end_ms <= 0 || cue.end_ms <= cue.start_ms) {
            continue;
        }
        cue.start_ms = std::max<std::int64_t>(cue.start_ms, 0);
        mapped.push_back(std::move(cue));
    }
    return mapped;
}

std::vector<WebVttCue> join_subtitle_segments(const std::vector<WebVttSegment>& segments, std::uint64_t origin)
{
    std::vector<WebVttCue> all;
    for (const WebVttSegment& segment : segments) {
        auto mapped = map_to_timeline(segment, origin);
        all.insert(all.end(), std::make_move_iterator(mapped.begin()), std::make_move_iterator(mapped.end()));
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const WebVttCue& a, const WebVttCue& b) { return a.start_ms < b.start_ms; });
    std::vector<WebVttCue> joined;
    for (WebVttCue& cue : all) {
        // The same cue again, or its continuation: the text was on screen
        // already (a millisecond of rounding aside).
        const auto same = std::find_if(joined.rbegin(), joined.rend(), [&cue](const WebVttCue& earlier) {
            return earlier.text == cue.text && earlier.settings == cue.settings && earlier.end_ms + 1 >= cue.start_ms;
        });
        if (same != joined.rend()) {
            same->end_ms = std::max(same->end_ms, cue.end_ms);
            continue;
        }
        joined.push_back(std::move(cue));
    }
    return joined;
}

} // namespace larkspan
