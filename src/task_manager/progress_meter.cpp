#include "task_manager/progress_meter.h"

#include <algorithm>

namespace larkspan {

namespace {

// A rate measured over less than this says more about timing than about the link.
constexpr std::chrono::milliseconds SHORTEST_SPAN{500};

} // namespace

ProgressMeter::ProgressMeter(std::chrono::milliseconds window) : window_(window)
{
}

void ProgressMeter::add_bytes(std::uint64_t bytes, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (!first_arrival_)
        first_arrival_ = now;
    // Arrivals within one tenth of a second share a slot: the window stays small.
    if (!arrivals_.empty() && now - arrivals_.back().first < std::chrono::milliseconds(100))
        arrivals_.back().second += bytes;
    else
        arrivals_.emplace_back(now, bytes);
    forget_before(now - window_);
}

void ProgressMeter::forget_before(Clock::time_point start) const
{
    while (!arrivals_.empty() && arrivals_.front().first < start)
        arrivals_.pop_front();
}

double ProgressMeter::rate(Clock::time_point now) const
{
    std::lock_guard lock(mutex_);
    forget_before(now - window_);
    if (arrivals_.empty() || !first_arrival_)
        return 0.0;
    std::uint64_t bytes = 0;
    for (const auto& [at, count] : arrivals_)
        bytes += count;
    // Early on the window is only as long as the download.
    const auto span = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(now - *first_arrival_),
                                 SHORTEST_SPAN, window_);
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(span.count());
}

void ProgressMeter::planned(double seconds)
{
    std::lock_guard lock(mutex_);
    ++planned_count_;
    planned_seconds_ += seconds;
}

void ProgressMeter::written(std::uint64_t bytes, double seconds)
{
    std::lock_guard lock(mutex_);
    ++written_count_;
    written_seconds_ += seconds;
    written_bytes_ += bytes;
}

void ProgressMeter::dropped(double seconds)
{
    std::lock_guard lock(mutex_);
    if (planned_count_ > 0)
        --planned_count_;
    planned_seconds_ = std::max(0.0, planned_seconds_ - seconds);
}

ProgressMeter::Estimate ProgressMeter::estimate(std::uint64_t in_flight) const
{
    std::lock_guard lock(mutex_);
    Estimate estimate;
    estimate.bytes_done = written_bytes_ + in_flight;
    estimate.exact = planned_count_ > 0 && written_count_ >= planned_count_;
    if (estimate.exact) {
        estimate.bytes_total = written_bytes_;
    } else if (written_seconds_ > 0 && planned_seconds_ > 0) {
        const double per_second = static_cast<double>(written_bytes_) / written_seconds_;
        estimate.bytes_total = std::max(estimate.bytes_done, static_cast<std::uint64_t>(per_second * planned_seconds_));
    }
    if (estimate.bytes_total && *estimate.bytes_total > 0)
        estimate.fraction =
            std::min(1.0, static_cast<double>(estimate.bytes_done) / static_cast<double>(*estimate.bytes_total));
    else if (planned_count_ > 0)
        estimate.fraction = static_cast<double>(written_count_) / static_cast<double>(planned_count_);
    return estimate;
}

} // namespace larkspan
