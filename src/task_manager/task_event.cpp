#include "task_manager/task_event.h"

namespace larkspan {

void TaskEvent::set()
{
    source_.request_stop();
}

bool TaskEvent::is_set() const
{
    return source_.stop_requested();
}

bool TaskEvent::wait_for(std::chrono::milliseconds timeout) const
{
    const std::stop_token token = source_.get_token();
    std::unique_lock lock(mutex_);
    // The token wakes the wait itself when the request comes.
    return changed_.wait_for(lock, token, timeout, [&token] { return token.stop_requested(); });
}

} // namespace larkspan
