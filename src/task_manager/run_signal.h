#pragma once
// Wakes a task's worker while it waits for its downloads: a segment ended, the
// merge failed, the user cancelled or asked to stop a recording and keep it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace larkspan {

class RunSignal {
public:
    using Clock = std::chrono::steady_clock;

    // Something happened; any thread.
    void poke();
    // The user wants the recording ended and kept; any thread.
    void request_keep();
    bool keep_requested() const;
    // The user paused the task: the run ends keeping its segments; any thread.
    void request_pause();
    bool pause_requested() const;
    // Waits until poked (since the last wait) or `deadline`.
    void wait_until(Clock::time_point deadline);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool poked_ = false;
    bool keep_ = false;
    bool pause_ = false;
};

} // namespace larkspan
