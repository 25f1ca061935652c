// Downloading: one pool of workers for every track, the merge fed as the
// segments land, and the worker thread waiting on a steady tick that keeps
// the card's figures fresh and paces a live playlist's refreshes.
#include "task_manager/task_run.h"

#include "config/config_manager.h"
#include "logger/logger.h"
#include "m3u8_handler/m3u8_handler.h"
#include "task_manager/download_task_manager.h"
#include "utils/free_memory.h"
#include "utils/helper.h"
#include "utils/url_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// How often the card's speed, size and retry figures are brought up to date.
constexpr std::chrono::milliseconds PROGRESS_TICK{500};

} // namespace

void TaskRun::download()
{
    {
        std::lock_guard lock(manager_.task_lock);
        if (task_->status != TaskStatus::CANCELLED && task_->status != TaskStatus::PAUSED) {
            task_->status = TaskStatus::DOWNLOADING;
            manager_.append_line_locked(*task_, i18n()("start_downloading_segments"), false);
        }
    }
    manager_.reserve_output_file(*task_);
    notify();
    start_downloader();
    if (live_)
        start_following();
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        // A set length counts from the first segment the playlist lists.
        trim_to_limit(t, tracks_[t].playlist.segments);
        add_downloads(t, std::move(tracks_[t].playlist.segments));
        // The track's playlist, now planned: gone before the next one is.
        release_free_memory();
    }
    if (!live_)
        end_following(StopReason::None);
    else if (duration_limit_reached())
        end_following(StopReason::DurationLimit);

    bool keep = false;
    while (true) {
        auto wake = std::chrono::steady_clock::now() + PROGRESS_TICK;
        if (following_)
            wake = std::min(wake, next_refresh_);
        signal_->wait_until(wake);
        ensure_not_cancelled();
        publish_progress();
        if (auto low = disk_too_full()) {
            // Stopped while the disk still holds the end of the recording.
            follow_failure_ = std::move(low);
            if (following_)
                end_following(StopReason::None);
            break;
        }
        if (live_ && signal_->keep_requested()) {
            keep = true;
            end_following(StopReason::User);
            break;
        }
        // A merge that can only fail is noticed when it happens, not at the end.
        if (std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.feed && t.feed->failure(); }))
            break;
        if (following_ && !follow())
            continue;
        if (follow_failure_ || (!following_ && downloads_finished()))
            break;
    }
    stop_downloads(keep || follow_failure_.has_value() || !downloads_finished());
    publish_progress();
    ensure_not_cancelled();
    if (follow_failure_)
        throw std::runtime_error(*follow_failure_);
    std::size_t failed = 0;
    {
        std::lock_guard lock(routes_mutex_);
        failed = failed_;
    }
    if (!live_ && failed > 0 && config_manager().get_max_retries() != 0)
        throw std::runtime_error(segments_failed_text(failed));
    line("segments_complete");
    notify();
}

std::optional<std::string> TaskRun::disk_too_full() const
{
    if (!disk_reserve_ || follow_failure_)
        return std::nullopt;
    double recorded = 0.0;
    {
        std::lock_guard lock(routes_mutex_);
        recorded = recorded_seconds_;
    }
    const auto available = available_space(temp_dir());
    const std::uint64_t needed = disk_reserve_->needed(recorded);
    if (!available || *available >= needed)
        return std::nullopt;
    log_->warn("任务 {} 磁盘空间不足（剩余 {} 字节，需要 {} 字节），停止录制并保留", task_name_, *available, needed);
    return i18n()("recording_disk_low", {{"free", format_file_size(static_cast<double>(*available))},
                                         {"needed", format_file_size(static_cast<double>(needed))}});
}

std::string TaskRun::segments_failed_text(std::size_t failed_count) const
{
    const I18nValue count = static_cast<long long>(failed_count);
    const auto first = downloader_ ? downloader_->first_failure() : std::nullopt;
    if (!first)
        return i18n()("download_failed_count", {{"failed_count", count}});
    if (failed_count == 1)
        return segment_failed_text(first->uri, first->cause);
    return i18n()("download_failed_segments", {{"failed_count", count},
                                               {"name", DownloadTaskManager::_shorten_segment_url(first->uri)},
                                               {"cause", first->cause}});
}

std::string TaskRun::segment_failed_text(const std::string& uri, const std::string& cause)
{
    return i18n()("download_failed_segment",
                  {{"name", DownloadTaskManager::_shorten_segment_url(uri)}, {"cause", cause}});
}

void TaskRun::start_downloader()
{
    const TaskInfo& task = *task_;
    downloader_ = std::make_shared<SegmentDownloader>(config_manager().get_concurrent_segments(),
                                                      config_manager().get_max_retries(), ProgressCallback{},
                                                      SpeedCallback{}, task.site_referer, task.site_referer);
    {
        std::lock_guard lock(manager_.task_lock);
        if (manager_.tasks.contains(task_name_)) // a cancel has dropped the task's entries already
            manager_.segment_downloaders[task_name_] = downloader_;
    }
    // The downloader forgets a stop requested before its run begins; the
    // task's cancel event is never forgotten.
    downloader_->stop_condition = [cancel_event = cancel_event_] { return cancel_event->is_set(); };
    downloader_->retry_callback = [this, limit = downloader_->max_retries](std::size_t index, const std::string& url,
                                                                           int attempt, const std::string& cause) {
        // Shown, so a task that keeps retrying says why and can be cancelled
        // knowingly: one line per segment, telling its latest attempt.
        const std::string text = i18n()(
            "segment_retry",
            {{"filename", segment_label(index, url)}, {"attempt", static_cast<long long>(attempt)}, {"cause", cause}});
        manager_.update_task(task_name_, [&](TaskInfo& t) {
            t.retry_cause = cause;
            const auto shown = retry_lines_.find(index);
            if (shown != retry_lines_.end() && shown->second < t.detail_lines.size()) {
                t.detail_lines.replace(shown->second, text);
            } else {
                manager_.append_line_locked(t, text, false);
                retry_lines_[index] = t.detail_lines.size() - 1;
            }
            // The file's name alone: the host and folders repeat on every line.
            const std::string file = url_file_name(url.substr(0, url.find_first_of("?#")));
            t.retry_segment = file.empty() ? DownloadTaskManager::_shorten_segment_url(url) : file;
            t.retry_attempt = attempt + 1;
            t.retry_limit = limit;
        });
        signal_->poke();
    };
    downloader_->request_base = request_base_;
    renewal_ =
        std::make_unique<AddressRenewal>([handler = M3U8Handler(reading_base())](
                                             const std::string& url) { return handler.download_media_playlist(url); },
                                         live_);
    downloader_->address_renewer = [this](std::size_t index, const std::string& uri, const std::string& cause) {
        return renew_address(index, uri, cause);
    };
    if (durable()) {
        load_plan();
        downloader_->file_namer = [this](std::size_t index) { return durable_file_name(index); };
        downloader_->reuse_existing = [this](std::size_t index, const fs::path& path) {
            return reuse_segment(index, path);
        };
    }
    downloader_->segment_done_callback = [this](const SegmentResult& result) {
        if (result.outcome == SegmentOutcome::Written && durable())
            seal(result);
        on_segment_done(result);
    };
    downloader_->bytes_callback = [this](std::size_t bytes) { meter_.add_bytes(bytes); };
    if (live_)
        disk_reserve_ = std::make_unique<DiskReserve>(config_manager().get_concurrent_segments());
    downloader_->begin_run(temp_dir(), key_cache_);

    std::tie(keepalive_stop_, keepalive_thread_) = manager_._start_m3u8_keepalive_worker(
        task_name_, task.m3u8_url,
        [this] {
            std::lock_guard lock(manager_.task_lock);
            return task_->segments_downloaded;
        },
        cancel_event_, task.page_url, request_base_);
}

http::RequestOptions TaskRun::reading_base() const
{
    http::RequestOptions base = request_base_;
    base.abort_if = [cancel = request_base_.abort_if, signal = signal_] {
        return signal->keep_requested() || (cancel && cancel());
    };
    return base;
}

RenewedAddress TaskRun::renew_address(std::size_t index, const std::string& uri, const std::string& cause)
{
    Route route;
    {
        std::lock_guard lock(routes_mutex_);
        route = routes_.at(index);
    }
    if (route.is_init)
        return {};
    const AddressRenewal::Renewed renewed = renewal_->renew(
        {tracks_[route.track].playlist.url, index, route.sequence, uri, route.duration, route.byte_range, uri, cause});
    if (renewed.refreshed && renewed.uri)
        line("segment_addresses_renewed");
    return RenewedAddress{renewed.uri, renewed.give_up, renewed.stopped};
}

void TaskRun::on_segment_done(const SegmentResult& result)
{
    Route route;
    std::size_t done = 0;
    std::size_t total = 0;
    {
        std::lock_guard lock(routes_mutex_);
        if (result.index >= routes_.size())
            return;
        route = routes_[result.index];
        done = ++ended_;
        total = routes_.size();
        if (result.outcome == SegmentOutcome::Failed && !result.stopped)
            ++failed_;
        if (result.outcome == SegmentOutcome::Written && disk_reserve_)
            disk_reserve_->segment_written(result.bytes);
        if (result.outcome == SegmentOutcome::Written && route.track == 0 && !route.is_init) {
            ++written_;
            recorded_seconds_ += route.duration;
        }
    }
    renewal_->segment_ended(tracks_[route.track].playlist.url, result.index, result.outcome == SegmentOutcome::Written);
    // What a recording that ends here says: the segment and why.
    const std::string cause = result.outcome == SegmentOutcome::Failed && !result.stopped
                                  ? segment_failed_text(result.segment_uri, result.cause)
                                  : result.cause;
    Track& track = tracks_[route.track];
    if (track.kind == Track::Kind::Subtitles) {
        if (result.outcome == SegmentOutcome::Written) {
            std::lock_guard lock(routes_mutex_);
            track.cue_files[route.position] = result.index;
        }
    } else {
        track.feed->segment_done(route.position, result.path, result.outcome, cause);
    }
    if (!route.is_init) {
        if (result.outcome == SegmentOutcome::Written)
            meter_.written(route.track, result.bytes, route.duration);
        else
            meter_.dropped(route.track, route.duration);
    }
    if (!result.stopped)
        segment_line(route, result, done, total);
    signal_->poke();
}

std::string TaskRun::segment_label(std::size_t index, const std::string& uri) const
{
    if (tracks_.size() < 2)
        return DownloadTaskManager::_shorten_segment_url(uri);
    // The track's name says where it comes from: its file name is enough.
    const std::string file = url_file_name(uri);
    const std::string name = DownloadTaskManager::_shorten_segment_url(file.empty() ? uri : file);
    std::size_t track = 0;
    {
        std::lock_guard lock(routes_mutex_);
        if (index < routes_.size())
            track = routes_[index].track;
    }
    const std::string& title = tracks_[track].metadata.title;
    return "[" + (title.empty() ? track_label(track) : title) + "] " + name;
}

void TaskRun::segment_line(const Route& route, const SegmentResult& result, std::size_t done, std::size_t total)
{
    const std::string name = segment_label(result.index, result.segment_uri);
    std::string text;
    switch (result.outcome) {
    case SegmentOutcome::Written:
        text = i18n()("downloading_progress", {{"filename", name},
                                               {"downloaded", static_cast<long long>(done)},
                                               {"total", static_cast<long long>(total)}});
        break;
    case SegmentOutcome::Failed:
        text = i18n()("segment_failed", {{"filename", name}, {"cause", result.cause}});
        break;
    case SegmentOutcome::Skipped:
        text =
            i18n()("segment_skipped",
                   {{"filename", name}, {"cause", result.cause}, {"seconds", fmt::format("{:.1f}", route.duration)}});
        break;
    }
    // A recording's progress counts segments; a download's is the meter's,
    // the same measure as the size: two measures would make it jump.
    const double fraction = live_ ? (total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0)
                                  : meter_.estimate(0).fraction;
    const double by_count = 2.0 + fraction * 96.0;
    manager_.update_task(task_name_, [&](TaskInfo& task) {
        task.segments_downloaded = done;
        task.progress = std::max(task.progress, std::min(by_count, 98.0));
        task.current_segment_name = name;
        manager_.append_line_locked(task, text, false);
    });
}

void TaskRun::publish_progress()
{
    release_free_memory(); // what ended segments and the planning freed
    const ProgressMeter::Estimate estimate = meter_.estimate(downloader_ ? downloader_->bytes_in_flight() : 0);
    const double speed = meter_.rate();
    const std::size_t retrying = downloader_ ? downloader_->retrying_count() : 0;
    double recorded = 0.0;
    {
        std::lock_guard lock(routes_mutex_);
        recorded = recorded_seconds_;
    }
    bool changed = false;
    {
        std::lock_guard lock(manager_.task_lock);
        TaskInfo& task = *task_;
        const double progress = std::max(task.progress, std::min(2.0 + 96.0 * estimate.fraction, 98.0));
        changed = task.speed != speed || task.bytes_done != estimate.bytes_done ||
                  task.bytes_total_estimate != estimate.bytes_total || task.retrying_segments != retrying ||
                  task.recorded_seconds != recorded || task.progress != progress;
        if (task.status == TaskStatus::DOWNLOADING) {
            task.speed = speed;
            task.progress = progress;
        }
        task.bytes_done = estimate.bytes_done;
        task.bytes_total_estimate = live_ ? std::nullopt : estimate.bytes_total;
        task.bytes_total_exact = !live_ && estimate.exact;
        task.retrying_segments = retrying;
        if (retrying == 0) {
            task.retry_cause.clear();
            task.retry_segment.clear();
        }
        task.recorded_seconds = recorded;
    }
    if (changed)
        notify();
}

bool TaskRun::downloads_finished() const
{
    std::lock_guard lock(routes_mutex_);
    return input_ended_ && ended_ >= routes_.size();
}

void TaskRun::stop_downloads(bool keep)
{
    if (downloads_stopped_)
        return;
    downloads_stopped_ = true;
    if (keepalive_thread_.valid()) {
        // The keep-alive ends as soon as it sees the event; nothing waits for it here.
        keepalive_stop_->set();
    }
    if (keep) {
        // What is in flight is dropped: the recording ends where it stands.
        downloader_->request_stop();
        for (Track& track : tracks_) {
            if (track.feed)
                track.feed->end_here();
        }
    }
    downloader_->end_of_input();
    downloader_->wait_run();
    for (Track& track : tracks_) {
        if (track.feed)
            track.feed->no_more_segments();
    }
    std::lock_guard lock(manager_.task_lock);
    // The run has ended: the downloader's list goes to the record.
    task_->segment_files = SegmentFileList(downloader_->segment_output_paths);
    downloader_->segment_output_paths.clear();
}

} // namespace larkspan
