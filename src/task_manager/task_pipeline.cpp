// The entry of a task's worker thread, and the reporters and helpers that
// the run shares with the registry.
#include "task_manager/download_task_manager.h"

#include "config/config_manager.h"
#include "ffmpeg_manager/concat_file.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "task_manager/output_claim.h"
#include "task_manager/task_run.h"
#include "utils/helper.h"
#include "utils/url_path.h"
#include "utils/utf8_text.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

void DownloadTaskManager::_execute_task(const std::string& task_name)
{
    TaskRun run(*this, task_name);
    run.execute();
}

fs::path DownloadTaskManager::claim_output_file(TaskInfo& task)
{
    // One claimer at a time, and the name is taken on disk before FFmpeg
    // runs: two tasks with the same save name never merge into one file.
    std::lock_guard claim(output_claim_lock_);
    const fs::path download_dir = config_manager().get_download_dir();
    fs::path output_file;
    // The name shown since the download began, when it is still free there.
    const auto promised = output_reservations_.reserved(task.task_name);
    if (promised && promised->parent_path() == download_dir && create_file_exclusively(*promised)) {
        output_file = *promised;
    } else {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            output_file = output_reservations_.free_name(download_dir, task.save_filename, task.task_name);
            std::error_code ec;
            if (create_file_exclusively(output_file) || !fs::exists(output_file, ec))
                break; // claimed, or not creatable at all: FFmpeg will report that
        }
    }
    output_reservations_.release(task.task_name); // the file on disk holds the name now
    std::lock_guard lock(task_lock);
    task.output_file = output_file;
    task.planned_output_file = output_file;
    return output_file;
}

void DownloadTaskManager::reserve_output_file(TaskInfo& task)
{
    std::lock_guard claim(output_claim_lock_);
    std::string save_filename;
    {
        std::lock_guard lock(task_lock);
        save_filename = task.save_filename;
    }
    const fs::path planned =
        output_reservations_.reserve(config_manager().get_download_dir(), save_filename, task.task_name);
    std::lock_guard lock(task_lock);
    task.planned_output_file = planned;
}

void DownloadTaskManager::release_output_reservation(const std::string& task_name)
{
    std::lock_guard claim(output_claim_lock_);
    output_reservations_.release(task_name);
}

void DownloadTaskManager::release_output_claim(const fs::path& output_file)
{
    // Only the empty placeholder of the claim goes; whatever FFmpeg wrote stays.
    std::error_code ec;
    if (fs::is_regular_file(output_file, ec) && fs::file_size(output_file, ec) == 0 && !ec)
        fs::remove(output_file, ec);
}

void DownloadTaskManager::_append_detail_line(TaskInfo& task, const std::optional<std::string>& text, bool overwrite)
{
    std::lock_guard lock(task_lock);
    append_line_locked(task, text ? *text : std::string(), overwrite);
}

void DownloadTaskManager::append_line_locked(TaskInfo& task, const std::string& text, bool overwrite)
{
    std::string trimmed = utf8_trim(text);
    if (!trimmed.empty())
        task.detail_lines.append(std::move(trimmed), overwrite);
}

void DownloadTaskManager::_report_segment_progress(const std::string& task_name, std::size_t done, std::size_t total,
                                                   const std::string& segment_url)
{
    const std::string short_name = _shorten_segment_url(segment_url);
    const std::string progress_line =
        total > 0 ? i18n()("downloading_progress", {{"filename", short_name},
                                                    {"downloaded", static_cast<long long>(done)},
                                                    {"total", static_cast<long long>(total)}})
                  : std::string();
    update_task(task_name, [&](TaskInfo& task) {
        task.segments_downloaded = done;
        const double progress = total > 0 ? 2.0 + static_cast<double>(done) / static_cast<double>(total) * 96.0 : 2.0;
        task.progress = std::min(progress, 98.0);
        task.current_segment_name = short_name;
        append_line_locked(task, progress_line, false);
    });
}

void DownloadTaskManager::_report_speed(const std::string& task_name, double bytes_per_second)
{
    // Shown by the next progress report or tick: no notification of its own.
    std::lock_guard lock(task_lock);
    if (auto* task = tasks.find(task_name))
        (*task)->speed = bytes_per_second;
}

std::string DownloadTaskManager::_shorten_segment_url(const std::string& full_url, std::size_t max_length)
{
    // The query and fragment often carry a signed token: shown names never do.
    const std::string url = full_url.substr(0, full_url.find_first_of("?#"));
    if (utf8_length(url) <= max_length)
        return url;
    const std::size_t room = max_length > 3 ? max_length - 3 : 0;
    const std::string file_name = url_file_name(url);
    if (file_name.empty())
        return utf8_prefix(url, room) + "...";
    const std::size_t name_length = utf8_length(file_name);
    if (name_length >= room)
        return "..." + utf8_suffix(file_name, room);
    return utf8_prefix(url, room - name_length) + "..." + file_name;
}

void DownloadTaskManager::_generate_concat_file(const fs::path& segment_dir, const fs::path& list_file,
                                                const std::vector<fs::path>& segment_paths)
{
    generate_concat_file(segment_dir, list_file, segment_paths);
}

} // namespace larkspan
