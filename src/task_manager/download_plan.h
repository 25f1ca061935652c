#pragma once
// What a task downloads, in order: the media segments, each run of them
// (between discontinuities, changes of init section and holes) preceded by
// its init section when it has one, and where each run begins. Segments the
// playlist marks as gaps are holes, never requested.
#include "m3u8_handler/segment_info.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace larkspan {

enum class RunBoundary {
    Discontinuity, // the timeline starts afresh
    Gap,           // media is missing before it; the timeline goes on
};

// What the merge knows of one download item.
struct FeedItem {
    bool is_init = false;
    double duration = 0.0; // seconds of media (EXTINF); 0 for an init section
    std::optional<RunBoundary> starts_run;
    std::uint64_t discontinuity_sequence = 0; // the segment's (SegmentInfo)
};

// A stretch of segments marked EXT-X-GAP.
struct PlaylistHole {
    std::size_t segments = 0;
    double seconds = 0.0;
};

struct DownloadPlan {
    std::vector<SegmentInfo> items;
    std::vector<FeedItem> feed; // one per item
    std::vector<PlaylistHole> holes;
};

// `previous`: the last segment planned before these (a live playlist that
// grew), which the first of them may continue.
// The segments are taken over (moved) when handed over as a temporary.
DownloadPlan plan_downloads(std::vector<SegmentInfo> segments, const SegmentInfo* previous = nullptr);

} // namespace larkspan
