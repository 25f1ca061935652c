// Finishing a run: the MP4 put in place and the task completed; a failure,
// with the recording kept when there is one; a cancellation; and the clean-up
// that always runs.
#include "task_manager/task_run.h"

#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "task_manager/final_move.h"
#include "task_manager/recording_text.h"
#include "task_store/folder_lock.h"
#include "utils/helper.h"
#include "utils/stack_trace.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

fs::path TaskRun::place_output()
{
    const fs::path output_file = manager_.claim_output_file(*task_);
    const fs::path dir = temp_dir();
    try {
        // Should the download folder be elsewhere by now and the copy fail,
        // the complete file stays beside the temporary folder.
        move_into_place(dir / SegmentDownloader::MERGED_FILE_NAME, output_file, dir.parent_path());
    } catch (...) {
        manager_.release_output_claim(output_file);
        throw;
    }
    place_kept_apart(output_file);
    return output_file;
}

void TaskRun::place_kept_apart(const fs::path& output_file)
{
    const fs::path folder = output_file.parent_path();
    const std::string stem = path_to_utf8(output_file.stem());
    for (const auto& [file, suffix] : kept_apart_) {
        // The stem is cut to leave room for the suffix, a counter and ".mp4".
        const std::string name =
            get_unique_filename(folder, fit_file_name(stem, suffix, MAX_FILE_NAME_BYTES - 12), ".mp4");
        std::error_code ec;
        fs::rename(file, folder / path_from_utf8(name), ec);
        if (ec) {
            log_->error("无法移动另存的录制内容 {}: {}", path_to_utf8(file), ec.message());
            continue;
        }
        line("kept_apart", {{"name", name}});
    }
    kept_apart_.clear();
}

void TaskRun::complete(const std::optional<std::string>& kept_failure)
{
    if (kept_failure) {
        fail_keeping(*kept_failure);
        return;
    }
    const fs::path output_file = place_output();
    save_subtitle_files(output_file);
    line("merging_complete");
    const I18nValue segments = static_cast<long long>(recorded_segments_);
    switch (stop_reason_) {
    case StopReason::Ended:
        line("live_ended", {{"count", segments}});
        break;
    case StopReason::Quiet:
        line("live_quiet",
             {{"count", segments}, {"seconds", static_cast<long long>(follower_->quiet_limit().count() / 1000)}});
        break;
    case StopReason::User:
        line("live_stopped_by_user", {{"length", recorded_text()}, {"count", segments}});
        break;
    case StopReason::DurationLimit:
        line("live_duration_reached", {{"length", recorded_text()}, {"count", segments}});
        break;
    case StopReason::None:
        break;
    }
    folder_lock_.reset();
    manager_._cleanup_task_temp_dir(*task_);
    forget_plan();
    {
        std::lock_guard lock(manager_.task_lock);
        if (task_->status != TaskStatus::CANCELLED) {
            task_->status = TaskStatus::COMPLETED;
            task_->progress = 100.0;
            task_->speed = 0.0;
            manager_.append_line_locked(*task_, i18n()("download_finished", {{"filename", path_to_utf8(output_file)}}),
                                        false);
        }
    }
    notify();
    log_->info("任务 {} 完成", task_name_);
}

void TaskRun::keep_after_failure(const std::string& cause)
{
    bool recorded = false;
    {
        std::lock_guard lock(routes_mutex_);
        recorded = written_ > 0;
    }
    if (!recorded || !downloader_) {
        fail(cause, false);
        return;
    }
    log_->warn("任务 {} 录制失败，保留已录制的内容: {}", task_name_, cause);
    try {
        stop_downloads(true);
        merge_tracks();
        fail_keeping(cause);
    } catch (const FinalMoveError& e) {
        fail(cause + "\n" + e.what(), false, e.kept());
    } catch (const std::exception& e) {
        log_->error("任务 {} 无法保留录制内容: {}", task_name_, e.what());
        fail(cause, false);
    }
}

void TaskRun::fail_keeping(const std::string& cause)
{
    const fs::path output_file = place_output();
    save_subtitle_files(output_file);
    const std::string text =
        i18n()("recording_kept_failure",
               {{"cause", cause}, {"filename", path_to_utf8(output_file.filename())}, {"length", recorded_text()}});
    log_->error("任务 {} 失败: {}", task_name_, text);
    folder_lock_.reset();
    manager_._cleanup_task_temp_dir(*task_);
    forget_plan();
    {
        std::lock_guard lock(manager_.task_lock);
        task_->status = TaskStatus::FAILED;
        task_->error_message = text;
        task_->speed = 0.0;
        task_->current_segment_name.clear();
        manager_.append_line_locked(*task_, i18n()("download_failed"), false);
        manager_.append_line_locked(*task_, text, false);
    }
    notify();
}

void TaskRun::fail(const std::string& failure_text, bool cancellation, const fs::path& kept)
{
    // Workers and FFmpeg stop before the folder is removed.
    if (downloader_) {
        downloader_->request_stop();
        stop_downloads(true);
    }
    tracks_.clear();
    if (pausing() && !cancel_requested_by_user()) {
        pause_here();
        return;
    }
    bool cancelled = false;
    {
        // State and its log lines change together: a reader never sees
        // FAILED without the lines that say why.
        std::lock_guard lock(manager_.task_lock);
        cancelled = cancellation || task_->status == TaskStatus::CANCELLED || is_cancellation(failure_text);
        if (cancelled) {
            task_->status = TaskStatus::CANCELLED;
        } else {
            task_->status = TaskStatus::FAILED;
            task_->error_message = failure_text;
            manager_.append_line_locked(*task_, i18n()("download_failed"), false);
            manager_.append_line_locked(*task_, failure_text, false);
        }
    }
    if (cancelled) {
        log_->info("任务 {} 已取消", task_name_);
    } else {
        log_->error("任务 {} 失败: {}", task_name_, failure_text);
        write_stack_trace();
    }
    keep_out_of_cleanup(kept);
    folder_lock_.reset();
    // A durable download that failed keeps its segments for "Download again".
    if (cancelled || !durable()) {
        manager_._cleanup_task_temp_dir(*task_);
        forget_plan();
    }
    {
        std::lock_guard lock(manager_.task_lock);
        task_->speed = 0.0;
        task_->current_segment_name.clear();
    }
    try {
        notify();
    } catch (const std::exception& e) {
        log_->error("通知失败回调时出错: {}", e.what());
    }
}

void TaskRun::keep_out_of_cleanup(const fs::path& kept)
{
    const fs::path dir = temp_dir();
    if (kept.empty() || dir.empty())
        return;
    const auto [dir_end, kept_at] = std::mismatch(dir.begin(), dir.end(), kept.begin(), kept.end());
    if (dir_end != dir.end())
        return;
    // The video could not leave the temporary folder: the folder stays, and
    // no clean-up of the task acts on it any more.
    log_->error("任务 {} 的视频只能留在临时目录中: {}", task_name_, path_to_utf8(kept));
    std::lock_guard lock(manager_.task_lock);
    task_->temp_dir.clear();
}

bool TaskRun::cancel_requested_by_user() const
{
    std::lock_guard lock(manager_.task_lock);
    return task_->status == TaskStatus::CANCELLED;
}

void TaskRun::pause_here()
{
    // Everything on disk stays: the next run fetches only what is missing.
    folder_lock_.reset();
    {
        std::lock_guard lock(manager_.task_lock);
        task_->speed = 0.0;
        task_->current_segment_name.clear();
        task_->retrying_segments = 0;
    }
    log_->info("任务 {} 已暂停，保留已下载的片段", task_name_);
    notify();
}

void TaskRun::finish()
{
    manager_.release_output_reservation(task_name_);
    if (downloader_)
        stop_downloads(true);
    tracks_.clear();
    if (keepalive_thread_.valid()) {
        keepalive_stop_->set();
        keepalive_thread_.join_for(manager_.options_.keepalive_join_timeout);
    }
    std::shared_ptr<SegmentDownloader> downloader;
    {
        std::lock_guard lock(manager_.task_lock);
        // Only this run's own entries: a cancel may have dropped them already.
        if (auto it = manager_.segment_downloaders.find(task_name_);
            it != manager_.segment_downloaders.end() && it->second == downloader_) {
            downloader = it->second;
            manager_.segment_downloaders.erase(it);
        }
        if (auto it = manager_.task_threads.find(task_name_);
            it != manager_.task_threads.end() && it->second == worker_)
            manager_.task_threads.erase(it);
        if (auto it = manager_.task_cancel_events.find(task_name_);
            it != manager_.task_cancel_events.end() && it->second == cancel_event_)
            manager_.task_cancel_events.erase(it);
        if (auto it = manager_.task_signals_.find(task_name_);
            it != manager_.task_signals_.end() && it->second == signal_)
            manager_.task_signals_.erase(it);
    }
    if (downloader)
        downloader->request_stop();
    folder_lock_.reset();
}

} // namespace larkspan
