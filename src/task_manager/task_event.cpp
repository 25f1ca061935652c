#include "task_manager/task_event.h"

namespace larkspan {

void TaskEvent::set()
{
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
}

bool TaskEvent::is_set() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

bool TaskEvent::wait_for(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

} // namespace larkspan
