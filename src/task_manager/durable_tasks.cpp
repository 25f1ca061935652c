// Durable tasks: bringing tasks back, pausing and resuming, and the history.
#include "task_manager/download_task_manager.h"

#include "config/config_manager.h"
#include "logger/logger.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"
#include "utils/helper.h"

namespace fs = std::filesystem;

namespace larkspan {

std::vector<std::string> DownloadTaskManager::restore_tasks(bool resume_unfinished)
{
    if (!durable())
        return {};
    std::vector<std::string> names;
    for (const StoredTask& stored : options_.store->tasks()) {
        if (stored.owner != options_.owner || find_task(stored.task_name))
            continue;
        // Another process of ours is running it (two larkspan-dl at once): its
        // record is that process's to change, its folder that process's to touch.
        if (!stored.temp_dir.empty() && FolderLock::held_by_another(path_from_utf8(stored.temp_dir))) {
            log_->info("任务 {} 正由另一个进程运行, 不恢复", stored.task_name);
            continue;
        }
        names.push_back(restore_one(stored, resume_unfinished));
    }
    log_->info("恢复了 {} 个任务", names.size());
    return names;
}

bool DownloadTaskManager::pause_task(const std::string& task_name)
{
    RunHandles run;
    {
        std::lock_guard lock(task_lock);
        auto* task = tasks.find(task_name);
        if (!task || (*task)->live)
            return false;
        TaskInfo& info = **task;
        const bool has_run = task_threads.contains(task_name);
        if (!is_running_status(info.status) && !(info.status == TaskStatus::WAITING))
            return false;
        info.status = TaskStatus::PAUSED;
        info.speed = 0.0;
        append_line_locked(info, i18n()("task_paused"), false);
        if (has_run)
            run = run_handles_locked(task_name);
    }
    const auto& [cancel_event, downloader, signal] = run;
    log_->info("任务 {} 已暂停", task_name);
    // The run ends like a stop, keeping everything it has on disk.
    if (signal)
        signal->request_pause();
    if (cancel_event)
        cancel_event->set();
    if (downloader)
        downloader->request_stop();
    _notify_callbacks(task_name);
    return true;
}

bool DownloadTaskManager::resume_task(const std::string& task_name)
{
    const bool resumed = update_task(task_name, [this](TaskInfo& task) {
        if (task.status != TaskStatus::PAUSED)
            return;
        task.status = TaskStatus::WAITING;
        append_line_locked(task, i18n()("task_resumed"), false);
    });
    const auto task = get_task(task_name);
    return resumed && task && task->status == TaskStatus::WAITING;
}

void DownloadTaskManager::pause_all()
{
    for (const TaskInfo& task : get_all_tasks())
        pause_task(task.task_name);
}

void DownloadTaskManager::resume_all()
{
    for (const TaskInfo& task : get_all_tasks()) {
        if (task.status == TaskStatus::PAUSED)
            resume_task(task.task_name);
    }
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

std::optional<std::string> DownloadTaskManager::download_again(const std::string& task_name)
{
    const auto old = get_task(task_name);
    if (!old || !is_finished_status(old->status))
        return std::nullopt;
    const std::string name = create_like(*old);
    std::error_code ec;
    const bool reusable = old->status != TaskStatus::COMPLETED && !old->live && !old->temp_dir.empty() &&
                          fs::is_directory(old->temp_dir, ec);
    if (reusable) {
        // The new task takes over the old one's folder and plan, so that it
        // fetches only what is missing; the old record goes, its folder stays.
        if (durable())
            options_.store->put_plan(name, options_.store->plan(task_name));
        update_task(name, [&](TaskInfo& task) { task.temp_dir = old->temp_dir; });
        update_task(task_name, [](TaskInfo& task) { task.temp_dir.clear(); });
        delete_task(task_name);
        save_record(name, true);
    }
    log_->info("任务 {} 重新下载为 {}", task_name, name);
    return name;
}

std::optional<std::string> DownloadTaskManager::continue_recording(const std::string& task_name)
{
    const auto old = get_task(task_name);
    if (!old || !old->live || !is_finished_status(old->status))
        return std::nullopt;
    const std::string name = create_like(*old);
    update_task(name, [&](TaskInfo& task) {
        append_line_locked(task, i18n()("recording_continued", {{"name", path_to_utf8(old->output_file.filename())}}),
                           false);
    });
    log_->info("任务 {} 继续录制为 {}", task_name, name);
    return name;
}

std::optional<std::string> DownloadTaskManager::find_unfinished(const std::string& m3u8_url,
                                                                const fs::path& output_file) const
{
    fs::path download_dir;
    try {
        download_dir = config_manager().get_download_dir();
    } catch (const std::exception&) {
    }
    const fs::path wanted = output_file.lexically_normal();
    for (const TaskInfo& task : get_all_tasks()) {
        if (is_finished_status(task.status) || task.m3u8_url != m3u8_url)
            continue;
        const fs::path planned = download_dir / path_from_utf8(task.save_filename + ".mp4");
        if ((!task.output_file.empty() && task.output_file.lexically_normal() == wanted) ||
            planned.lexically_normal() == wanted ||
            (wanted.parent_path().empty() && path_from_utf8(task.save_filename) == wanted.stem()))
            return task.task_name;
    }
    return std::nullopt;
}

} // namespace larkspan
