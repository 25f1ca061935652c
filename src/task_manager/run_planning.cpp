// Planning: the temporary folder, the playlists, and the download items
// handed to the workers and to each track's merge.
#include "task_manager/task_run.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "logger/logger.h"
#include "m3u8_handler/encryption_support.h"
#include "m3u8_handler/m3u8_handler.h"
#include "task_manager/chosen_presentation.h"
#include "task_manager/download_plan.h"
#include "task_manager/download_task_manager.h"
#include "utils/helper.h"

#include <fmt/format.h>

#include <utility>

namespace fs = std::filesystem;

namespace larkspan {

void TaskRun::begin()
{
    if (manager_.durable()) {
        const fs::path claimed = claim_folder();
        std::lock_guard lock(manager_.task_lock);
        task_->temp_dir = claimed;
        return;
    }
    const fs::path dir =
        config_manager().get_download_dir() / path_from_utf8(std::string(TEMP_DIR_PREFIX) + task_name_);
    {
        std::lock_guard lock(manager_.task_lock);
        task_->temp_dir = dir;
    }
    fs::create_directories(dir);
}

void TaskRun::plan()
{
    {
        std::lock_guard lock(manager_.task_lock);
        // A cancel or a pause ends the run: the pipeline never moves the task out of it.
        if (task_->status != TaskStatus::CANCELLED && task_->status != TaskStatus::PAUSED) {
            task_->status = TaskStatus::PARSING;
            task_->progress = 0.0;
            manager_.append_line_locked(*task_, i18n()("parsing_address"), false);
        }
    }
    notify();

    const TaskInfo& task = *task_; // URL, referer, context and choice never change after creation
    if (task.request_context && !task.request_context->empty()) {
        const std::string described = http::describe_for_log(*task.request_context);
        line("request_context_sent", {{"context", described}});
        log_->info("任务 {} 请求附带: {}", task_name_, described);
    }
    M3U8Handler handler(request_base_);
    {
        std::lock_guard lock(manager_.task_lock);
        handler.set_handed_playlist(std::exchange(task_->handed_playlist, nullptr));
    }
    Presentation presentation = download_chosen_presentation(handler, task.m3u8_url, task.choice, task.preferences);
    ensure_not_cancelled();
    for (const VariantFallback& fallback : presentation.fallbacks)
        line("variant_fallback", {{"failed", fallback.failed}, {"cause", fallback.cause}, {"used", fallback.used}});
    save_srt_ = task.choice && task.choice->also_save_srt;
    name_tracks(presentation);
    add_tracks(std::move(presentation));
    // Refused before any segment is fetched: the file could only be garbage.
    for (const Track& track : tracks_) {
        if (const auto reason = undecryptable_reason(track.playlist.segments))
            throw std::runtime_error(*reason);
    }
    std::size_t count = 0;
    for (const Track& track : tracks_) {
        count += track.playlist.segments.size();
        live_ = live_ || !track.playlist.ended;
    }
    {
        std::lock_guard lock(manager_.task_lock);
        task_->progress = 2.0;
        task_->live = live_;
    }
    notify();
    log_->info("任务 {} 解析完成，共 {} 个片段", task_name_, count);
}

void TaskRun::add_downloads(std::size_t track_index, std::vector<SegmentInfo> segments)
{
    Track& track = tracks_[track_index];
    DownloadPlan plan = plan_downloads(std::move(segments), track.last ? &*track.last : nullptr);
    for (const PlaylistHole& hole : plan.holes) {
        line("playlist_gap",
             {{"count", static_cast<long long>(hole.segments)}, {"seconds", fmt::format("{:.1f}", hole.seconds)}});
    }
    for (auto it = plan.items.rbegin(); it != plan.items.rend(); ++it) {
        if (!it->is_init) {
            track.last = *it;
            break;
        }
    }
    if (track.kind == Track::Kind::Subtitles) {
        // Cue files are read whole at the end; nothing is fed while they arrive.
        track.cue_runs.resize(track.planned + plan.items.size());
        for (std::size_t i = 0; i < plan.items.size(); ++i)
            track.cue_runs[track.planned + i] = plan.items[i].discontinuity_sequence;
    } else if (!track.feed) {
        track.feed = make_feed(track_index, plan.feed);
    } else {
        track.feed->add_items(plan.feed);
    }
    {
        std::lock_guard lock(routes_mutex_);
        if (!live_) // a few tracks, each added once: no room to spare
            routes_.reserve(routes_.size() + plan.items.size());
        for (std::size_t i = 0; i < plan.items.size(); ++i) {
            const SegmentInfo& item = plan.items[i];
            routes_.push_back(
                Route{track_index, track.planned + i, item.duration, item.is_init, item.sequence, item.byte_range});
            if (!item.is_init && track.kind != Track::Kind::Subtitles)
                meter_.planned(item.duration);
            if (!item.is_init)
                track.planned_seconds += item.duration;
        }
    }
    track.planned += plan.items.size();
    {
        // The record keeps the picture's segments only, once: a copy of every
        // track's (long signed addresses and all) would cost more than the run.
        std::lock_guard lock(manager_.task_lock);
        if (!live_ && track_index == 0)
            task_->segments = SharedList<SegmentInfo>(plan.items);
        task_->total_segments += plan.items.size();
    }
    if (durable())
        plan_durable(track_index, plan.items);
    downloader_->add_segments(std::move(plan.items));
}

} // namespace larkspan
