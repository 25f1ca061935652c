#include "m3u8_handler/subtitle_track.h"

#include <algorithm>
#include <cmath>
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

// The cue's start as MPEG-TS time; RFC 8216 3.5: without the map, cue time
// 0 is MPEG-TS time 0.
std::int64_t cue_ticks(const WebVttSegment& segment, std::int64_t ms)
{
    const TimestampMap map = segment.timestamp_map.value_or(TimestampMap{});
    return static_cast<std::int64_t>(map.mpegts) + (ms - map.local_ms) * TICKS_PER_MS;
}

// Where the picture runs of one discontinuity sequence lie: runs[first..last]
// and the timeline from `lower` to `upper` (absent: open).
struct Stretch {
    std::size_t first = 0;
    std::size_t last = 0;
    std::int64_t lower = 0;
    std::optional<std::int64_t> upper;
};

Stretch stretch_of(const SubtitleTimeline& timeline, std::uint64_t sequence)
{
    const auto& runs = timeline.runs;
    // The run of that sequence; else the nearest one before; else the first.
    std::size_t chosen = 0;
    bool found = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].discontinuity_sequence == sequence) {
            chosen = i;
            found = true;
            break;
        }
        if (runs[i].discontinuity_sequence < sequence)
            chosen = i;
    }
    const std::uint64_t taken = runs[chosen].discontinuity_sequence;
    Stretch stretch;
    stretch.first = chosen;
    if (!found) {
        while (stretch.first > 0 && runs[stretch.first - 1].discontinuity_sequence == taken)
            --stretch.first;
    }
    stretch.last = stretch.first;
    while (stretch.last + 1 < runs.size() && runs[stretch.last + 1].discontinuity_sequence == taken)
        ++stretch.last;
    stretch.lower = runs[stretch.first].start_ms;
    stretch.upper = timeline.end_ms;
    if (stretch.last + 1 < runs.size()) {
        const std::int64_t next = runs[stretch.last + 1].start_ms;
        stretch.upper = stretch.upper ? std::min(*stretch.upper, next) : next;
    }
    return stretch;
}

// The segment's cues on the timeline, within the stretch.
void place_cues(const WebVttSegment& segment, const SubtitleTimeline& timeline, const Stretch& stretch,
                std::vector<WebVttCue>& out)
{
    for (WebVttCue cue : segment.cues) {
        const std::int64_t ticks = cue_ticks(segment, cue.start_ms);
        // The last piece of the run that has begun by then (pieces after a
        // hole are placed apart).
        std::size_t piece = stretch.first;
        for (std::size_t i = stretch.first; i <= stretch.last; ++i) {
            if (ticks_from(ticks, timeline.runs[i].origin) >= 0)
                piece = i;
        }
        const PictureRun& run = timeline.runs[piece];
        const std::int64_t length = cue.end_ms - cue.start_ms;
        cue.start_ms = run.start_ms + rounded_ms(ticks_from(ticks, run.origin));
        cue.end_ms = cue.start_ms + length; // one wrap decision for both ends
        if (stretch.upper) {
            cue.end_ms = std::min(cue.end_ms, *stretch.upper);
        }
        if (cue.end_ms <= stretch.lower || cue.end_ms <= cue.start_ms) {
            continue;
        }
        cue.start_ms = std::max(cue.start_ms, stretch.lower);
        out.push_back(std::move(cue));
    }
}

SubtitleTimeline one_run(std::uint64_t origin)
{
    return SubtitleTimeline{{PictureRun{0, origin, 0}}, std::nullopt};
}

} // namespace

std::uint64_t mpegts_time(double seconds)
{
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12)
        return 0;
    constexpr auto wrap = static_cast<std::int64_t>(MPEGTS_WRAP);
    std::int64_t ticks = std::llround(seconds * static_cast<double>(MPEGTS_CLOCK)) % wrap;
    if (ticks < 0)
        ticks += wrap;
    return static_cast<std::uint64_t>(ticks);
}

std::vector<WebVttCue> map_to_timeline(const WebVttSegment& segment, std::uint64_t origin)
{
    const SubtitleTimeline timeline = one_run(origin);
    std::vector<WebVttCue> mapped;
    place_cues(segment, timeline, stretch_of(timeline, 0), mapped);
    return mapped;
}

std::vector<WebVttCue> join_subtitle_segments(const std::vector<SubtitleSegment>& segments,
                                              const SubtitleTimeline& given)
{
    const SubtitleTimeline timeline = given.runs.empty() ? SubtitleTimeline{one_run(0).runs, given.end_ms} : given;
    std::vector<WebVttCue> all;
    for (const SubtitleSegment& segment : segments)
        place_cues(segment.vtt, timeline, stretch_of(timeline, segment.discontinuity_sequence), all);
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

std::vector<WebVttCue> join_subtitle_segments(const std::vector<WebVttSegment>& segments, std::uint64_t origin)
{
    std::vector<SubtitleSegment> numbered;
    numbered.reserve(segments.size());
    for (const WebVttSegment& segment : segments)
        numbered.push_back({segment, 0});
    return join_subtitle_segments(numbered, one_run(origin));
}

} // namespace larkspan
