#include "task_manager/download_plan.h"

namespace larkspan {

namespace {

bool same_init(const std::shared_ptr<const InitSection>& a, const std::shared_ptr<const InitSection>& b)
{
    return a == b || (a && b && *a == *b);
}

std::optional<RunBoundary> boundary_before(const SegmentInfo& segment, const SegmentInfo* before, bool after_hole)
{
    if (!before)
        return std::nullopt;
    if (segment.discontinuity || !same_init(segment.init, before->init))
        return RunBoundary::Discontinuity;
    if (after_hole || segment.after_gap)
        return RunBoundary::Gap;
    return std::nullopt;
}

} // namespace

DownloadPlan plan_downloads(std::vector<SegmentInfo> segments, const SegmentInfo* previous)
{
    DownloadPlan plan;
    plan.items.reserve(segments.size() + 1);
    std::optional<std::size_t> last_media; // in plan.items
    bool after_hole = false;
    for (SegmentInfo& segment : segments) {
        if (segment.gap) {
            if (!after_hole)
                plan.holes.emplace_back();
            ++plan.holes.back().segments;
            plan.holes.back().seconds += segment.duration;
            after_hole = true;
            continue;
        }
        const SegmentInfo* before = last_media ? &plan.items[*last_media] : previous;
        const auto boundary = boundary_before(segment, before, after_hole);
        after_hole = false;
        // Every run of fragments is a stream of its own: it needs its init section first.
        if (segment.init && (!before || boundary)) {
            SegmentInfo init;
            init.uri = segment.init->uri;
            init.duration = 0.0;
            init.key = segment.init->key;
            init.sequence = segment.sequence;
            init.byte_range = segment.init->byte_range;
            init.is_init = true;
            plan.items.push_back(std::move(init));
            plan.feed.push_back({true, 0.0, boundary, segment.discontinuity_sequence});
            plan.feed.push_back({false, segment.duration, std::nullopt, segment.discontinuity_sequence});
            plan.items.push_back(std::move(segment));
        } else {
            plan.feed.push_back({false, segment.duration, boundary, segment.discontinuity_sequence});
            plan.items.push_back(std::move(segment));
        }
        last_media = plan.items.size() - 1;
    }
    return plan;
}

} // namespace larkspan
