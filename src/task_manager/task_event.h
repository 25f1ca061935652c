#pragma once
// A flag that is set once and tested or waited on by other threads (a task's
// cancel event, a keep-alive's stop event).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace larkspan {

class TaskEvent {
public:
    void set();
    bool is_set() const;
    // Waits until the flag is set or the time is up; answers whether it is set.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

} // namespace larkspan
