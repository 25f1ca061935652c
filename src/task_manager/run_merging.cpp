// Merging: each track's feed finishes its file; a picture track and a sound
// track made apart are then put side by side at the distance they had.
#include "task_manager/task_run.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// Sound and picture of one presentation begin within a few segments of each
// other; a larger distance comes from a start that was misread.
constexpr double PLAUSIBLE_OFFSET_SEGMENTS = 3.0;
constexpr double PLAUSIBLE_OFFSET_WITHOUT_TARGET = 30.0;

} // namespace

std::optional<std::string> TaskRun::merge_tracks()
{
    {
        std::lock_guard lock(manager_.task_lock);
        if (task_->status != TaskStatus::CANCELLED) {
            task_->status = TaskStatus::MERGING;
            task_->progress = 99.0;
            task_->speed = 0.0;
            manager_.append_line_locked(*task_, i18n()("merging_segments", {{"indicator", std::string()}}), false);
        }
    }
    notify();
    const auto heartbeat = [this](int tick) { merge_heartbeat(tick); };
    std::optional<std::string> kept;
    try {
        for (Track& track : tracks_) {
            const auto cause = track.feed->finish(heartbeat, manager_.options_.merge_poll_interval);
            if (cause && !kept)
                kept = cause;
        }
    } catch (const MergeFailure& e) {
        std::size_t failed = 0;
        {
            std::lock_guard lock(routes_mutex_);
            failed = failed_;
        }
        // A segment that failed for good is why the merge failed: say so.
        const std::string cause = failed > 0 ? segments_failed_text(failed) : std::string(e.what());
        throw std::runtime_error(i18n()("video_merge_failed_cause", {{"cause", cause}}));
    }
    recorded_segments_ = tracks_.front().feed->fed_segments();
    recorded_length_ = tracks_.front().feed->fed_seconds();
    if (tracks_.size() == 2)
        side_by_side();
    return kept;
}

void TaskRun::side_by_side()
{
    const auto video_start = tracks_[0].feed->source_start();
    const auto audio_start = tracks_[1].feed->source_start();
    double video_offset = 0.0;
    double audio_offset = 0.0;
    // An unknown start means no offset: nothing says the tracks are apart.
    if (video_start && audio_start) {
        const double difference = *audio_start - *video_start;
        const double target = std::max(tracks_[0].playlist.target_duration, tracks_[1].playlist.target_duration);
        const double limit = target > 0 ? PLAUSIBLE_OFFSET_SEGMENTS * target : PLAUSIBLE_OFFSET_WITHOUT_TARGET;
        if (std::abs(difference) > limit) {
            log_->warn("任务 {} 声音与画面的起点相差 {:.3f} 秒，不合理，忽略", task_name_, difference);
            line("audio_offset_ignored", {{"offset", fmt::format("{:.1f}", difference)}});
        } else if (difference > 0) {
            audio_offset = difference;
        } else {
            video_offset = -difference;
        }
    }
    const fs::path dir = temp_dir();
    auto session = manager_.ffmpeg_manager->start_merge(
        dir / SegmentDownloader::MERGED_FILE_NAME,
        MergeInput::side_by_side(dir / SegmentDownloader::VIDEO_TRACK_FILE_NAME, video_offset,
                                 dir / SegmentDownloader::AUDIO_TRACK_FILE_NAME, audio_offset));
    session->finish([this](int tick) { merge_heartbeat(tick); });
}

void TaskRun::merge_heartbeat(int tick)
{
    // The merge's running-log line moves: ".", "..", "...", "." ...
    const std::string indicator(static_cast<std::size_t>(tick % 3) + 1, '.');
    manager_._append_detail_line(*task_, i18n()("merging_segments", {{"indicator", indicator}}), true);
    notify();
}

} // namespace larkspan
