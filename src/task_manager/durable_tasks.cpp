// Durable tasks: bringing tasks back, pausing and resuming, and the history.
#include "task_manager/download_task_manager.h"

namespace larkspan {

std::vector<std::string> DownloadTaskManager::restore_tasks(bool)
{
    return {};
}

bool DownloadTaskManager::pause_task(const std::string&)
{
    return false;
}

bool DownloadTaskManager::resume_task(const std::string&)
{
    return false;
}

void DownloadTaskManager::pause_all()
{
}

void DownloadTaskManager::resume_all()
{
}

bool DownloadTaskManager::remove_from_list(const std::string& task_name)
{
    const auto task = get_task(task_name);
    return task && is_finished_status(task->status) && delete_task(task_name);
}

std::size_t DownloadTaskManager::clear_finished()
{
    std::size_t removed = 0;
    for (const TaskInfo& task : get_all_tasks()) {
        removed += remove_from_list(task.task_name) ? 1 : 0;
    }
    return removed;
}

std::optional<std::string> DownloadTaskManager::download_again(const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> DownloadTaskManager::continue_recording(const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> DownloadTaskManager::find_unfinished(const std::string&, const std::filesystem::path&) const
{
    return std::nullopt;
}

} // namespace larkspan
