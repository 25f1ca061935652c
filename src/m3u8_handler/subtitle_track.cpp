#include "m3u8_handler/subtitle_track.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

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
    // The same cue again, or its continuation: the text was on screen
    // already (a millisecond of rounding aside). The cues of one text and
    // settings never overlap once joined, so the last of them is the one to
    // look at.
    std::vector<WebVttCue> joined;
    std::map<std::pair<std::string, std::string>, std::size_t> last_of;
    for (WebVttCue& cue : all) {
        const auto last = last_of.find({cue.text, cue.settings});
        if (last != last_of.end() && joined[last->second].end_ms + 1 >= cue.start_ms) {
            joined[last->second].end_ms = std::max(joined[last->second].end_ms, cue.end_ms);
            continue;
        }
        last_of[{cue.text, cue.settings}] = joined.size();
        joined.push_back(std::move(cue));
    }
    return joined;
}

} // namespace larkspan
