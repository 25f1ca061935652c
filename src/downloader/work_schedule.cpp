#include "downloader/work_schedule.h"

#include <algorithm>

namespace larkspan {

void WorkSchedule::add(std::size_t count, const std::vector<double>& media_times)
{
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i)
            new_.emplace(i < media_times.size() ? media_times[i] : 0.0, total_ + i);
        total_ += count;
    }
    changed_.notify_all();
}

void WorkSchedule::end_input()
{
    {
        std::lock_guard lock(mutex_);
        input_ended_ = true;
    }
    changed_.notify_all();
}

void WorkSchedule::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

std::optional<std::size_t> WorkSchedule::take(const std::function<bool()>& stopping)
{
    // A stop that comes only through `stopping` has nobody to wake us.
    constexpr auto poll = std::chrono::milliseconds(250);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_ || (stopping && stopping()))
            return std::nullopt;
        if (!retries_.empty() && retries_.top().first <= Clock::now()) {
            const std::size_t index = retries_.top().second;
            retries_.pop();
            ++in_flight_;
            return index;
        }
        if (!new_.empty()) {
            const std::size_t index = new_.top().second;
            new_.pop();
            ++in_flight_;
            return index;
        }
        if (input_ended_ && in_flight_ == 0 && retries_.empty())
            return std::nullopt;
        auto until = Clock::now() + poll;
        if (!retries_.empty())
            until = std::min(until, retries_.top().first);
        changed_.wait_until(lock, until);
    }
}

void WorkSchedule::retry_at(std::size_t index, Clock::time_point when)
{
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
        retries_.emplace(when, index);
    }
    changed_.notify_all();
}

void WorkSchedule::done(std::size_t /*index*/)
{
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
    }
    // A worker waiting for the last segment in flight may now end.
    changed_.notify_all();
}

std::size_t WorkSchedule::retrying() const
{
    std::lock_guard lock(mutex_);
    return retries_.size();
}

std::vector<std::size_t> WorkSchedule::take_waiting()
{
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> waiting;
    for (; !retries_.empty(); retries_.pop())
        waiting.push_back(retries_.top().second);
    return waiting;
}

} // namespace larkspan
