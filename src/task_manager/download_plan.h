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
    std::vector<std::size_t> run_starts; // positions in `items`, 0 left out
};

DownloadPlan plan_downloads(const std::vector<SegmentInfo>& segments);

} // namespace larkspan
