#pragma once
// A flag that is set once and tested or waited on by other threads (a task's
// cancel event, a keep-alive's stop event): a stop request with a timed wait.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace larkspan {

class TaskEvent {
public:
    void set();
    bool is_set() const;
    // Waits until the flag is set or the time is up; answers whether it is set.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::stop_source source_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
};

} // namespace larkspan
