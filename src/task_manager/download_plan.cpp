#include "task_manager/download_plan.h"

namespace larkspan {

namespace {

bool same_init(const std::shared_ptr<const InitSection>& a, const std::shared_ptr<const InitSection>& b)
{
    return a == b || (a && b && *a == *b);
}

} // namespace

DownloadPlan plan_downloads(const std::vector<SegmentInfo>& segments, const SegmentInfo* previous)
{
    DownloadPlan plan;
    plan.items.reserve(segments.size() + 1);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SegmentInfo& segment = segments[i];
        const SegmentInfo* before = i > 0 ? &segments[i - 1] : previous;
        const bool new_run = before && (segment.discontinuity || !same_init(segment.init, before->init));
        if (new_run)
            plan.run_starts.push_back(plan.items.size());
        // Every run of fragments is a stream of its own: it needs its init section first.
        if (segment.init && (!before || new_run)) {
            SegmentInfo init;
            init.uri = segment.init->uri;
            init.duration = 0.0;
            init.key = segment.init->key;
            init.sequence = segment.sequence;
            init.byte_range = segment.init->byte_range;
            init.is_init = true;
            plan.items.push_back(std::move(init));
        }
        plan.items.push_back(segment);
    }
    return plan;
}

} // namespace larkspan
