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

ProgressMeter::Track& ProgressMeter::track(std::size_t index)
{
    if (index >= tracks_.size())
        tracks_.resize(index + 1);
    return tracks_[index];
}

void ProgressMeter::planned(std::size_t index, double seconds)
{
    std::lock_guard lock(mutex_);
    Track& t = track(index);
    ++t.planned_count;
    t.planned_seconds += seconds;
}

void ProgressMeter::written(std::size_t index, std::uint64_t bytes, double seconds)
{
    std::lock_guard lock(mutex_);
    Track& t = track(index);
    ++t.written_count;
    t.written_seconds += seconds;
    t.written_bytes += bytes;
}

void ProgressMeter::dropped(std::size_t index, double seconds)
{
    std::lock_guard lock(mutex_);
    Track& t = track(index);
    if (t.planned_count > 0)
        --t.planned_count;
    t.planned_seconds = std::max(0.0, t.planned_seconds - seconds);
}

std::optional<std::uint64_t> ProgressMeter::track_total(const Track& t)
{
    if (t.written_count >= t.planned_count)
        return t.written_bytes;
    if (t.written_count == 0)
        return std::nullopt;
    // Bytes per second of media where the playlist gives durations, else per segment.
    const double whole = t.written_seconds > 0 && t.planned_seconds > 0
                             ? static_cast<double>(t.written_bytes) / t.written_seconds * t.planned_seconds
                             : static_cast<double>(t.written_bytes) / static_cast<double>(t.written_count) *
                                   static_cast<double>(t.planned_count);
    return std::max(t.written_bytes, static_cast<std::uint64_t>(whole));
}

ProgressMeter::Estimate ProgressMeter::estimate(std::uint64_t in_flight) const
{
    std::lock_guard lock(mutex_);
    Estimate estimate;
    std::size_t planned = 0;
    std::size_t written = 0;
    std::uint64_t written_bytes = 0;
    std::optional<std::uint64_t> total = std::uint64_t{0};
    for (const Track& t : tracks_) {
        if (t.planned_count == 0 && t.written_count == 0)
            continue;
        planned += t.planned_count;
        written += std::min(t.written_count, t.planned_count);
        written_bytes += t.written_bytes;
        const auto whole = track_total(t);
        total = total && whole ? std::optional<std::uint64_t>(*total + *whole) : std::nullopt;
    }
    estimate.bytes_done = written_bytes + in_flight;
    estimate.exact = planned > 0 && written >= planned;
    if (planned > 0 && total && *total > 0)
        estimate.bytes_total = estimate.exact ? written_bytes : std::max(estimate.bytes_done, *total);
    if (estimate.bytes_total && *estimate.bytes_total > 0)
        estimate.fraction =
            std::min(1.0, static_cast<double>(estimate.bytes_done) / static_cast<double>(*estimate.bytes_total));
    else if (planned > 0)
        estimate.fraction = static_cast<double>(written) / static_cast<double>(planned);
    return estimate;
}

} // namespace larkspan
