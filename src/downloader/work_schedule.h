#pragma once
// Which segment a worker takes next. A segment whose attempt failed waits out
// its pause in the schedule, not in a worker: meanwhile the worker takes the
// next segment. A retry whose pause is over goes first (the merge waits for
// it in order), then the new segment of the earliest media time, the first
// added among equals: the tracks of a presentation (picture, sound,
// subtitles) advance side by side rather than one after the other, so each
// track's estimate rests on its own segments early. Segments may be added
// while the run goes on (a live playlist that grows).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

namespace larkspan {

class WorkSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // `count` new segments follow those known; `media_times` (empty or one
    // per segment) orders them against the others, 0 when not given.
    void add(std::size_t count, const std::vector<double>& media_times = {});
    // No segment follows those added.
    void end_input();
    // Every waiting worker returns; take() answers nothing from now on.
    void stop();

    // The next segment to attempt, waiting until one is due; absent when the
    // run is over (every segment ended and no more can come), stopped, or
    // `stopping` answers true (asked at least every quarter second).
    std::optional<std::size_t> take(const std::function<bool()>& stopping = {});
    // The attempt at `index` failed: it is due again at `when`.
    void retry_at(std::size_t index, Clock::time_point when);
    // The segment at `index` has ended (written, or given up).
    void done(std::size_t index);

    // Segments waiting out a pause before their next attempt.
    std::size_t retrying() const;
    // At a stop: the segments that were waiting to retry, which never ended.
    std::vector<std::size_t> take_waiting();

private:
    using Due = std::pair<Clock::time_point, std::size_t>;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    using New = std::pair<double, std::size_t>; // media time, index
    std::size_t total_ = 0;
    std::priority_queue<New, std::vector<New>, std::greater<>> new_;
    std::size_t in_flight_ = 0;
    bool input_ended_ = false;
    bool stopped_ = false;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> retries_;
};

} // namespace larkspan
