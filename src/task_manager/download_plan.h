#pragma once
// What a task downloads, in order: the media segments, each run of them
// (between discontinuities or changes of init section) preceded by its init
// section when it has one, and where each run begins.
#include "m3u8_handler/segment_info.h"

#include <cstddef>
#include <vector>

namespace larkspan {

struct DownloadPlan {
    std::vector<SegmentInfo> items;
    std::vector<std::size_t> run_starts; // positions in `items`; 0 only when continuing
};

// `previous`: the last segment planned before these (a live playlist that
// grew), which the first of them may continue.
DownloadPlan plan_downloads(const std::vector<SegmentInfo>& segments, const SegmentInfo* previous = nullptr);

} // namespace larkspan
