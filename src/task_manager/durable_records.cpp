// The store behind the registry: records written as tasks change, secrets
// kept in the vault, tasks brought back, and the start-up sweep that leaves
// every folder someone owns alone.
#include "task_manager/download_task_manager.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "secrets/secret_vault.h"
#include "task_manager/recording_recovery.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"
#include "utils/helper.h"

#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// A record's progress is written at most this often; state changes at once.
constexpr std::chrono::seconds PROGRESS_SAVE_INTERVAL{1};
// A folder nobody owns is removed only once it is this old.
constexpr std::chrono::hours STALE_AGE{24};

bool inside(const fs::path& folder, const fs::path& file)
{
    const auto [end, at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end();
}

} // namespace

fs::path DownloadTaskManager::partial_root(const fs::path& download_dir)
{
    return download_dir / ".larkspan-partial";
}

void DownloadTaskManager::save_record(const std::string& task_name, bool now)
{
    if (!durable())
        return;
    std::lock_guard saved(saved_mutex_);
    std::optional<TaskInfo> copy;
    {
        std::lock_guard lock(task_lock);
        auto* task = tasks.find(task_name);
        if (!task)
            return;
        if (is_finished_status((*task)->status) && !(*task)->finish_time)
            (*task)->finish_time = std::chrono::system_clock::now();
        copy.emplace(**task);
    }
    const auto clock = std::chrono::steady_clock::now();
    auto& last = saved_[task_name];
    if (!now && last.second != std::chrono::steady_clock::time_point{} && last.first == copy->status &&
        clock - last.second < PROGRESS_SAVE_INTERVAL)
        return;
    last = {copy->status, clock};
    options_.store->put_task(stored_task_of(*copy, options_.owner));
}

void DownloadTaskManager::forget_record(const std::string& task_name)
{
    if (!durable())
        return;
    std::optional<StoredTask> stored;
    {
        std::lock_guard saved(saved_mutex_);
        saved_.erase(task_name);
        stored = options_.store->task(task_name);
        options_.store->remove_task(task_name);
    }
    if (!stored || !options_.vault)
        return;
    std::vector<std::string> names;
    task_info_of(*stored, names);
    for (const std::string& name : names)
        options_.vault->remove(secret_key(task_name, name));
}

std::string DownloadTaskManager::secret_key(const std::string& task_name, const std::string& name) const
{
    return "task/" + options_.owner + "/" + task_name + "/" + name;
}

void DownloadTaskManager::save_secrets(const TaskInfo& task)
{
    if (!durable() || !options_.vault || !task.request_context)
        return;
    for (const auto& [name, value] : secrets_of(*task.request_context))
        options_.vault->store(secret_key(task.task_name, name), value);
}

TaskSecrets DownloadTaskManager::load_secrets(const std::string& task_name, const std::vector<std::string>& names,
                                              std::vector<std::string>& missing)
{
    TaskSecrets secrets;
    for (const std::string& name : names) {
        std::optional<std::string> value;
        if (options_.vault)
            value = options_.vault->load(secret_key(task_name, name));
        if (value)
            secrets[name] = *value;
        else
            missing.push_back(name);
    }
    return secrets;
}

std::string DownloadTaskManager::restore_one(const StoredTask& stored, bool resume_unfinished)
{
    std::vector<std::string> secret_names;
    auto task = std::make_shared<TaskInfo>(task_info_of(stored, secret_names));
    restore_secrets(*task, load_secrets(task->task_name, secret_names, task->missing_secrets));
    const bool interrupted = is_running_status(task->status) || task->status == TaskStatus::MERGING;
    append_line_locked(*task, i18n()("task_restored"), false);
    if (interrupted && task->live) {
        interrupted_recording(*task);
    } else if (interrupted) {
        task->status = resume_unfinished ? TaskStatus::WAITING : TaskStatus::PAUSED;
    }
    task->speed = 0.0;
    if (!task->missing_secrets.empty() && !is_finished_status(task->status)) {
        std::string names;
        for (const std::string& name : task->missing_secrets)
            names += (names.empty() ? "" : ", ") + name;
        append_line_locked(*task, i18n()("secrets_missing", {{"names", names}}), false);
        log_->warn("任务 {} 缺少上次的请求值: {}", task->task_name, names);
    }
    {
        std::lock_guard lock(task_lock);
        tasks.insert(task->task_name, task);
    }
    save_record(task->task_name, true);
    return task->task_name;
}

void DownloadTaskManager::interrupted_recording(TaskInfo& task)
{
    // What was merged before the interruption becomes a plain MP4 beside the others.
    task.status = TaskStatus::FAILED;
    task.finish_time = std::chrono::system_clock::now();
    std::optional<RecoveredRecording> kept;
    std::error_code ec;
    if (!task.temp_dir.empty() && fs::is_directory(task.temp_dir, ec) && holds_recording(task.temp_dir)) {
        try {
            // Beside the other downloads of the folder it was recording into.
            const fs::path parent = task.temp_dir.parent_path();
            const fs::path download_dir = parent.filename() == partial_root({}).filename()
                                              ? parent.parent_path()
                                              : config_manager().get_download_dir();
            kept = recover_recording(*ffmpeg_manager, task.temp_dir,
                                     download_dir / path_from_utf8(task.save_filename + ".mp4"));
        } catch (const std::exception& e) {
            log_->error("任务 {} 的录制无法恢复: {}", task.task_name, e.what());
        }
    }
    if (kept) {
        task.output_file = kept->file;
        task.recorded_seconds = kept->seconds;
        task.error_message = recording_interrupted_text(*kept);
        // The folder held only the recording: nothing in it is needed any more.
        fs::remove_all(task.temp_dir, ec);
        task.temp_dir.clear();
    } else {
        task.error_message = i18n()("recording_interrupted_nothing");
    }
    append_line_locked(task, task.error_message, false);
}

void DownloadTaskManager::sweep_partial_folders(const fs::path& download_dir)
{
    // Folders the store knows, of either program, and the folders that hold
    // a kept file, are never swept.
    std::vector<fs::path> known;
    for (const StoredTask& stored : options_.store->tasks()) {
        if (!stored.temp_dir.empty())
            known.push_back(path_from_utf8(stored.temp_dir));
        if (!stored.output_file.empty())
            known.push_back(path_from_utf8(stored.output_file));
    }
    const auto owned = [&](const fs::path& folder) {
        return std::any_of(known.begin(), known.end(), [&](const fs::path& k) { return inside(folder, k); });
    };
    static const std::regex legacy{std::string(TEMP_DIR_NAME_PATTERN)};
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (const fs::path& root : {partial_root(download_dir), download_dir}) {
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path entry = it->path();
            std::error_code e;
            if (fs::is_symlink(fs::symlink_status(entry, e)) || !fs::is_directory(entry, e))
                continue;
            if (root == download_dir && !std::regex_match(path_to_utf8(entry.filename()), legacy))
                continue;
            candidates.push_back(entry);
        }
        ec.clear();
    }
    const auto now = fs::file_time_type::clock::now();
    for (const fs::path& folder : candidates) {
        std::error_code e;
        const auto changed = fs::last_write_time(folder, e);
        if (e || owned(folder) || FolderLock::held_by_another(folder) || now - changed < STALE_AGE)
            continue;
        fs::remove_all(folder, e);
        log_->info("启动清理残留临时目录: {}", path_to_utf8(folder));
    }
}

std::string DownloadTaskManager::create_like(const TaskInfo& old)
{
    TaskOptions options;
    options.duration_limit = old.duration_limit;
    options.request_context = old.request_context;
    options.choice = old.choice;
    options.preferences = old.preferences;
    return create_task(old.m3u8_url, old.save_filename, old.site_referer, old.page_url, options);
}

} // namespace larkspan
