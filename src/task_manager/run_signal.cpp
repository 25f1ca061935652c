#include "task_manager/run_signal.h"

namespace larkspan {

void RunSignal::poke()
{
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    changed_.notify_all();
}

void RunSignal::request_keep()
{
    {
        std::lock_guard lock(mutex_);
        keep_ = true;
        poked_ = true;
    }
    changed_.notify_all();
}

bool RunSignal::keep_requested() const
{
    std::lock_guard lock(mutex_);
    return keep_;
}

void RunSignal::wait_until(Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return poked_; });
    poked_ = false;
}

void RunSignal::request_pause()
{
    {
        std::lock_guard lock(mutex_);
        pause_ = true;
        poked_ = true;
    }
    changed_.notify_all();
}

bool RunSignal::pause_requested() const
{
    std::lock_guard lock(mutex_);
    return pause_;
}

} // namespace larkspan
