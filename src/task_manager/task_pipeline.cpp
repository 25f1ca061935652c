// What one task's worker thread does, from the playlist URL to the MP4, with
// its reporters.
#include "task_manager/download_task_manager.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/concat_file.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/encryption_support.h"
#include "m3u8_handler/m3u8_handler.h"
#include "task_manager/download_plan.h"
#include "task_manager/live_follower.h"
#include "task_manager/merge_feed.h"
#include "task_manager/output_claim.h"
#include "utils/helper.h"
#include "utils/stack_trace.h"
#include "utils/url_path.h"
#include "utils/utf8_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

constexpr const char* CANCELLED_TEXT = "任务已取消";

class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled() : std::runtime_error(CANCELLED_TEXT) {}
};

} // namespace

struct DownloadTaskManager::Run {
    // One media playlist of the task and the merge of its segments.
    struct Track {
        std::unique_ptr<MergeFeed> feed;
        std::size_t planned = 0;         // download items handed to the feed
        std::optional<SegmentInfo> last; // the last media segment planned
    };
    // (downloads before this batch, downloads known), for the progress line.
    struct Progress {
        std::size_t done_before = 0;
        std::size_t total = 0;
    };

    std::string task_name;
    std::shared_ptr<TaskInfo> task;
    std::shared_ptr<TaskEvent> cancel_event;
    TaskThread worker;
    std::shared_ptr<SegmentDownloader> downloader;
    std::shared_ptr<TaskEvent> keepalive_stop;
    TaskThread keepalive_thread;
    // The variant's playlist, then its audio rendition's when it has one.
    std::vector<MediaPlaylist> playlists;
    // Merging while the segments arrive, a track per playlist; gone once the run has ended.
    std::vector<Track> tracks;
    std::unique_ptr<LiveFollower> follower;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    std::vector<SegmentInfo> items; // every download so far
    std::vector<fs::path> files;    // and where each goes
    KeyCache key_cache;
    std::size_t failed_count = 0;
};

void DownloadTaskManager::_execute_task(const std::string& task_name)
{
    Run run;
    run.task_name = task_name;
    {
        std::lock_guard lock(task_lock);
        const auto* task = tasks.find(task_name);
        if (!task)
            return;
        run.task = *task;
        const auto event = task_cancel_events.find(task_name);
        run.cancel_event = event != task_cancel_events.end() ? event->second : std::make_shared<TaskEvent>();
        if (const auto thread = task_threads.find(task_name); thread != task_threads.end())
            run.worker = thread->second;
    }
    log_->info("任务 {} 开始执行", task_name);
    try {
        run_pipeline(run);
    } catch (const TaskCancelled& e) {
        fail_run(run, e.what(), true);
    } catch (const std::exception& e) {
        fail_run(run, e.what(), false);
    } catch (...) {
        fail_run(run, "unknown error", false);
    }
    finish_run(run);
}

void DownloadTaskManager::run_pipeline(Run& run)
{
    begin_run(run);
    ensure_not_cancelled(run);
    set_status(*run.task, TaskStatus::PARSING, 0.0, i18n()("parsing_address"));
    _notify_callbacks(run.task_name);

    parse_playlist(run);
    ensure_not_cancelled(run);
    if (!ffmpeg_manager->ensure_ffmpeg())
        throw std::runtime_error(i18n()("ffmpeg_unavailable"));
    set_status(*run.task, TaskStatus::DOWNLOADING, std::nullopt, i18n()("start_downloading_segments"));
    _notify_callbacks(run.task_name);

    const std::size_t failed_count = run.failed_count = download_segments(run);
    ensure_not_cancelled(run);
    if (failed_count > 0 && config_manager().get_max_retries() != 0)
        throw std::runtime_error(segments_failed_text(failed_count, run.downloader->first_failure()));
    line(*run.task, "segments_complete");
    _notify_callbacks(run.task_name);

    set_status(*run.task, TaskStatus::MERGING, 99.0, i18n()("merging_segments", {{"indicator", std::string()}}));
    _notify_callbacks(run.task_name);
    merge_run(run);
}

void DownloadTaskManager::begin_run(Run& run)
{
    const fs::path temp_dir =
        config_manager().get_download_dir() / path_from_utf8(std::string(TEMP_DIR_PREFIX) + run.task_name);
    {
        std::lock_guard lock(task_lock);
        run.task->temp_dir = temp_dir;
    }
    fs::create_directories(temp_dir);
}

void DownloadTaskManager::parse_playlist(Run& run)
{
    TaskInfo& task = *run.task; // URL and referer never change after creation
    const M3U8Handler handler(task.site_referer, task.site_referer);
    Presentation presentation = handler.download_presentation(task.m3u8_url);
    ensure_not_cancelled(run);

    run.playlists.push_back(std::move(presentation.video));
    if (presentation.audio)
        run.playlists.push_back(std::move(*presentation.audio));
    // Refused before any segment is fetched: the file could only be garbage.
    for (const MediaPlaylist& playlist : run.playlists) {
        if (const auto reason = undecryptable_reason(playlist.segments))
            throw std::runtime_error(*reason);
    }
    if (const auto& rendition = presentation.audio_rendition) {
        if (rendition->language)
            line(task, "audio_rendition", {{"name", rendition->name}, {"language", *rendition->language}});
        else
            line(task, "audio_rendition_no_language", {{"name", rendition->name}});
    }
    std::size_t count = 0;
    for (const MediaPlaylist& playlist : run.playlists)
        count += playlist.segments.size();
    {
        std::lock_guard lock(task_lock);
        task.progress = 2.0;
    }
    _notify_callbacks(run.task_name);
    log_->info("任务 {} 解析完成，共 {} 个片段", run.task_name, count);
}

std::size_t DownloadTaskManager::download_segments(Run& run)
{
    TaskInfo& task = *run.task;
    const std::shared_ptr<TaskInfo> task_ptr = run.task;
    run.downloader = std::make_shared<SegmentDownloader>(
        config_manager().get_concurrent_segments(), config_manager().get_max_retries(),
        [this, name = run.task_name, progress = run.progress](std::size_t done, std::size_t, const std::string& url) {
            _report_segment_progress(name, progress->done_before + done, progress->total, url);
        },
        [this, name = run.task_name](double bytes_per_second) { _report_speed(name, bytes_per_second); },
        task.site_referer, task.site_referer);
    {
        std::lock_guard lock(task_lock);
        if (tasks.contains(run.task_name)) // a cancel has dropped the task's entries already
            segment_downloaders[run.task_name] = run.downloader;
    }
    // The downloader forgets a stop requested before its run begins; the
    // task's cancel event is never forgotten.
    run.downloader->retry_callback = [this, task_ptr](const std::string& url, int attempt, const std::string& cause) {
        // Shown, so a task that keeps retrying says why and can be cancelled knowingly.
        _append_detail_line(*task_ptr, i18n()("segment_retry", {{"filename", _shorten_segment_url(url)},
                                                                {"attempt", static_cast<long long>(attempt)},
                                                                {"cause", cause}}));
        _notify_callbacks(task_ptr->task_name);
    };
    run.downloader->stop_condition = [cancel_event = run.cancel_event] { return cancel_event->is_set(); };

    if (std::any_of(run.playlists.begin(), run.playlists.end(), [](const auto& p) { return !p.ended; })) {
        const M3U8Handler handler(task.site_referer, task.site_referer);
        run.follower = std::make_unique<LiveFollower>(
            run.playlists, [handler](const std::string& url) { return handler.download_media_playlist(url); },
            [cancel_event = run.cancel_event](std::chrono::milliseconds wait) { return !cancel_event->wait_for(wait); },
            options_.live_follow);
    }
    std::tie(run.keepalive_stop, run.keepalive_thread) = _start_m3u8_keepalive_worker(
        run.task_name, task.m3u8_url,
        [this, task_ptr] {
            std::lock_guard lock(task_lock);
            return task_ptr->segments_downloaded;
        },
        run.cancel_event, task.page_url);

    std::vector<std::vector<SegmentInfo>> added;
    for (MediaPlaylist& playlist : run.playlists)
        added.push_back(std::move(playlist.segments));
    std::size_t failed = 0;
    for (std::size_t batch = 0;; ++batch) {
        const auto [written, batch_failed] = download_batch(run, added, batch);
        failed += batch_failed;
        if (batch_failed > 0 || written < run.items.size() - run.progress->done_before || !follow_live(run, added))
            break;
    }
    for (Run::Track& track : run.tracks)
        track.feed->no_more_segments();
    // The keep-alive ends as soon as it sees the event; nothing waits for it here.
    run.keepalive_stop->set();
    run.keepalive_stop.reset();
    run.keepalive_thread = TaskThread();
    return failed;
}

std::pair<std::size_t, std::size_t>
DownloadTaskManager::download_batch(Run& run, const std::vector<std::vector<SegmentInfo>>& added, std::size_t batch)
{
    if (run.tracks.empty())
        run.tracks.resize(added.size());
    const fs::path temp_dir = task_dir(run);
    const bool live = run.follower && run.follower->following();
    std::vector<SegmentInfo> items;
    std::vector<std::pair<MergeFeed*, std::size_t>> routes; // where each download goes
    for (std::size_t t = 0; t < run.tracks.size(); ++t) {
        if (const auto reason = undecryptable_reason(added[t]))
            throw std::runtime_error(*reason);
        Run::Track& track = run.tracks[t];
        DownloadPlan plan = plan_downloads(added[t], track.last ? &*track.last : nullptr);
        if (!added[t].empty())
            track.last = added[t].back();
        for (std::size_t& start : plan.run_starts)
            start += track.planned;
        if (!track.feed) {
            const char* name = run.tracks.size() == 1 ? SegmentDownloader::MERGED_FILE_NAME
                               : t == 0               ? SegmentDownloader::VIDEO_TRACK_FILE_NAME
                                                      : SegmentDownloader::AUDIO_TRACK_FILE_NAME;
            track.feed =
                std::make_unique<MergeFeed>(ffmpeg_manager, temp_dir / name, plan.items.size(), plan.run_starts, live);
        } else {
            track.feed->add_segments(plan.items.size(), plan.run_starts);
        }
        for (std::size_t i = 0; i < plan.items.size(); ++i)
            routes.emplace_back(track.feed.get(), track.planned + i);
        track.planned += plan.items.size();
        std::move(plan.items.begin(), plan.items.end(), std::back_inserter(items));
    }
    run.downloader->segment_done_callback = [routes](std::size_t index, const fs::path& path, bool written) {
        if (index < routes.size())
            routes[index].first->segment_done(routes[index].second, path, written);
    };
    run.progress->done_before = run.items.size();
    run.items.insert(run.items.end(), items.begin(), items.end());
    run.progress->total = run.items.size();
    {
        std::lock_guard lock(task_lock);
        run.task->segments = SharedList<SegmentInfo>(run.items);
        run.task->total_segments = run.items.size();
    }

    const fs::path dir =
        batch == 0 ? temp_dir : temp_dir / SegmentDownloader::LIVE_BATCHES_DIR_NAME / std::to_string(batch);
    fs::create_directories(dir);
    const auto counts = run.downloader->download_all_segments(items, dir, std::nullopt, std::ref(run.key_cache));
    if (counts.first + counts.second < items.size()) {
        for (Run::Track& track : run.tracks)
            track.feed->cancel(); // stopped: the rest never comes
    }
    run.files.insert(run.files.end(), run.downloader->segment_output_paths.begin(),
                     run.downloader->segment_output_paths.end());
    {
        std::lock_guard lock(task_lock);
        run.task->segment_files = SharedList<fs::path>(run.files);
    }
    return counts;
}

bool DownloadTaskManager::follow_live(Run& run, std::vector<std::vector<SegmentInfo>>& added)
{
    if (!run.follower || !run.follower->following())
        return false;
    line(*run.task, "live_following", {{"count", static_cast<long long>(run.items.size())}});
    _notify_callbacks(run.task_name);
    auto next = run.follower->next_segments();
    for (const LiveFollower::Gap& gap : run.follower->take_gaps())
        line(*run.task, "live_gap", {{"last", gap.last.to_string()}, {"next", gap.next.to_string()}});
    if (next) {
        added = std::move(*next);
        return true;
    }
    const auto end = run.follower->end();
    const I18nValue count = static_cast<long long>(run.items.size());
    if (end == LiveFollower::End::Ended)
        line(*run.task, "live_ended", {{"count", count}});
    else if (end == LiveFollower::End::Quiet)
        line(*run.task, "live_quiet",
             {{"count", count}, {"seconds", static_cast<long long>(run.follower->quiet_limit().count() / 1000)}});
    _notify_callbacks(run.task_name);
    return false;
}

fs::path DownloadTaskManager::task_dir(const Run& run) const
{
    std::lock_guard lock(task_lock);
    return run.task->temp_dir;
}

void DownloadTaskManager::merge_run(Run& run)
{
    TaskInfo& task = *run.task;
    const std::string& name = run.task_name;
    const std::shared_ptr<TaskInfo> task_ptr = run.task;
    const FFmpegLogCallback ffmpeg_log_callback = [this, task_ptr](const std::string& message, bool overwrite) {
        _append_detail_line(*task_ptr, message, overwrite);
        _notify_callbacks(task_ptr->task_name);
    };
    const FFmpegHeartbeatCallback ffmpeg_heartbeat_callback = [ffmpeg_log_callback](int tick) {
        const std::string indicator(static_cast<std::size_t>(tick % 3) + 1, '.');
        ffmpeg_log_callback(i18n()("merging_segments", {{"indicator", indicator}}), true);
    };

    try {
        merge_tracks(run, ffmpeg_heartbeat_callback);
    } catch (const MergeFailure& e) {
        // A segment that failed for good is why the merge failed: say so.
        const auto first_failure = run.downloader->first_failure();
        const std::string cause =
            first_failure ? segments_failed_text(run.failed_count, first_failure) : std::string(e.what());
        throw std::runtime_error(i18n()("video_merge_failed_cause", {{"cause", cause}}));
    }
    const fs::path output_file = claim_output_file(task);
    try {
        move_into_place(task_dir(run) / SegmentDownloader::MERGED_FILE_NAME, output_file);
    } catch (...) {
        release_output_claim(output_file);
        throw;
    }

    line(task, "merging_complete");
    _cleanup_task_temp_dir(task);
    set_status(task, TaskStatus::COMPLETED, 100.0,
               i18n()("download_finished", {{"filename", path_to_utf8(output_file.filename())}}));
    _notify_callbacks(name);
    log_->info("任务 {} 完成", name);
}

void DownloadTaskManager::merge_tracks(Run& run, const std::function<void(int)>& heartbeat)
{
    for (Run::Track& track : run.tracks)
        track.feed->finish(heartbeat, options_.merge_poll_interval);
    if (run.tracks.size() == 2) {
        // Picture and sound keep the distance they had in the source: the
        // one that began later is delayed by the difference.
        const double video_start = run.tracks[0].feed->source_start().value_or(0.0);
        const double audio_start = run.tracks[1].feed->source_start().value_or(0.0);
        const fs::path dir = task_dir(run);
        auto session =
            ffmpeg_manager->start_merge(dir / SegmentDownloader::MERGED_FILE_NAME,
                                        MergeInput::side_by_side(dir / SegmentDownloader::VIDEO_TRACK_FILE_NAME,
                                                                 std::max(0.0, video_start - audio_start),
                                                                 dir / SegmentDownloader::AUDIO_TRACK_FILE_NAME,
                                                                 std::max(0.0, audio_start - video_start)));
        session->finish(heartbeat);
    }
    run.tracks.clear();
}

void DownloadTaskManager::move_into_place(const fs::path& merged, const fs::path& output_file)
{
    std::error_code ec;
    fs::rename(merged, output_file, ec);
    if (!ec)
        return;
    // Another file system (the download folder was changed meanwhile).
    fs::copy_file(merged, output_file, fs::copy_options::overwrite_existing);
    fs::remove(merged, ec);
}

fs::path DownloadTaskManager::claim_output_file(TaskInfo& task)
{
    // One claimer at a time, and the name is taken on disk before FFmpeg
    // runs: two tasks with the same save name never merge into one file.
    std::lock_guard claim(output_claim_lock_);
    const fs::path download_dir = config_manager().get_download_dir();
    fs::path output_file;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        output_file = download_dir / path_from_utf8(get_unique_filename(download_dir, task.save_filename, "mp4"));
        std::error_code ec;
        if (create_file_exclusively(output_file) || !fs::exists(output_file, ec))
            break; // claimed, or not creatable at all: FFmpeg will report that
    }
    std::lock_guard lock(task_lock);
    task.output_file = output_file;
    return output_file;
}

void DownloadTaskManager::release_output_claim(const fs::path& output_file)
{
    // Only the empty placeholder of the claim goes; whatever FFmpeg wrote stays.
    std::error_code ec;
    if (fs::is_regular_file(output_file, ec) && fs::file_size(output_file, ec) == 0 && !ec)
        fs::remove(output_file, ec);
}

void DownloadTaskManager::ensure_not_cancelled(const Run& run)
{
    if (run.cancel_event->is_set())
        throw TaskCancelled();
    std::lock_guard lock(task_lock);
    if (run.task->status == TaskStatus::CANCELLED)
        throw TaskCancelled();
}

std::string DownloadTaskManager::segments_failed_text(std::size_t failed_count,
                                                      const std::optional<SegmentFailure>& first)
{
    const I18nValue count = static_cast<long long>(failed_count);
    if (!first)
        return i18n()("segments_failed", {{"failed_count", count}});
    return i18n()("segments_failed_cause",
                  {{"failed_count", count}, {"name", _shorten_segment_url(first->uri)}, {"cause", first->cause}});
}

void DownloadTaskManager::fail_run(Run& run, const std::string& failure_text, bool cancellation)
{
    // FFmpeg stops and its partial output goes before the folder is removed.
    run.tracks.clear();
    TaskInfo& task = *run.task;
    const std::string& name = run.task_name;
    const std::string failed_line = i18n()("download_failed");
    bool cancelled = false;
    {
        // State and its log lines change together: a reader never sees
        // FAILED without the lines that say why.
        std::lock_guard lock(task_lock);
        cancelled = cancellation || task.status == TaskStatus::CANCELLED || failure_text == CANCELLED_TEXT;
        if (cancelled) {
            task.status = TaskStatus::CANCELLED;
        } else {
            task.status = TaskStatus::FAILED;
            task.error_message = failure_text;
            append_line_locked(task, failed_line, false);
            append_line_locked(task, failure_text, false);
        }
    }
    if (cancelled)
        log_->info("任务 {} 已取消", name);
    else
        log_->error("任务 {} 失败: {}", name, failure_text);
    if (!cancelled)
        write_stack_trace();
    _cleanup_task_temp_dir(task);
    {
        std::lock_guard lock(task_lock);
        task.speed = 0.0;
        task.current_segment_name.clear();
    }
    try {
        _notify_callbacks(name);
    } catch (const std::exception& e) {
        log_->error("通知失败回调时出错: {}", e.what());
    }
}

void DownloadTaskManager::finish_run(Run& run)
{
    run.tracks.clear();
    if (run.keepalive_thread.valid()) {
        run.keepalive_stop->set();
        run.keepalive_thread.join_for(options_.keepalive_join_timeout);
    }
    std::shared_ptr<SegmentDownloader> downloader;
    {
        std::lock_guard lock(task_lock);
        // Only this run's own entries: a cancel may have dropped them already.
        if (auto it = segment_downloaders.find(run.task_name);
            it != segment_downloaders.end() && it->second == run.downloader) {
            downloader = it->second;
            segment_downloaders.erase(it);
        }
        if (auto it = task_threads.find(run.task_name); it != task_threads.end() && it->second == run.worker)
            task_threads.erase(it);
        if (auto it = task_cancel_events.find(run.task_name);
            it != task_cancel_events.end() && it->second == run.cancel_event)
            task_cancel_events.erase(it);
    }
    if (downloader)
        downloader->request_stop();
}

void DownloadTaskManager::set_status(TaskInfo& task, TaskStatus status, std::optional<double> progress,
                                     const std::string& detail_line)
{
    std::lock_guard lock(task_lock);
    // A cancel ends the run: the pipeline never moves the task out of it.
    if (task.status == TaskStatus::CANCELLED)
        return;
    task.status = status;
    if (progress)
        task.progress = *progress;
    append_line_locked(task, detail_line, false);
}

void DownloadTaskManager::line(TaskInfo& task, const std::string& key, const I18nNamedArgs& values)
{
    _append_detail_line(task, values.empty() ? i18n()(key) : i18n()(key, values));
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

std::string DownloadTaskManager::_shorten_segment_url(const std::string& url, std::size_t max_length)
{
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
