#include "cli/task_mailbox.h"

namespace larkspan::cli {

void TaskMailbox::post(const TaskInfo& task)
{
    {
        std::lock_guard lock(mutex_);
        const auto last = last_status_.find(task.task_name);
        if (last == last_status_.end() || last->second != task.status) {
            last_status_[task.task_name] = task.status;
            state_changes_.push_back(task);
        }
        latest_.insert_or_assign(task.task_name, task);
    }
    posted_.notify_one();
}

void TaskMailbox::poke()
{
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    posted_.notify_one();
}

TaskMailbox::Mail TaskMailbox::take(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, timeout, [this] { return poked_ || !state_changes_.empty() || !latest_.empty(); });
    Mail mail;
    mail.state_changes.assign(state_changes_.begin(), state_changes_.end());
    for (auto& [name, task] : latest_)
        mail.latest.push_back(std::move(task));
    state_changes_.clear();
    latest_.clear();
    poked_ = false;
    return mail;
}

} // namespace larkspan::cli
