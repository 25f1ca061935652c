// Merging: each track's feed finishes its file; a picture track and a sound
// track made apart are then put side by side at the distance they had.
#include "task_manager/task_run.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "utils/free_memory.h"
#include "utils/helper.h"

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
            if (!track.feed)
                continue;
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
        // A segment that failed for good is why the merge failed: the download failed.
        if (failed > 0)
            throw std::runtime_error(segments_failed_text(failed));
        throw std::runtime_error(i18n()("video_merge_failed_cause", {{"cause", std::string(e.what())}}));
    }
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        if (!tracks_[t].feed)
            continue;
        const auto runs = tracks_[t].feed->kept_apart();
        for (std::size_t r = 0; r < runs.size(); ++r)
            kept_apart_.push_back({runs[r], fmt::format("{}.part{}", t == 0 ? "" : ".sound", r + 2)});
    }
    recorded_segments_ = tracks_.front().feed->fed_segments();
    recorded_length_ = tracks_.front().feed->fed_seconds();
    if (tracks_.size() > 1 && tracks_[1].kind == Track::Kind::Sound) {
        try {
            side_by_side();
        } catch (const MergeFailure& e) {
            // A recording is never thrown away: without room (or a way) to
            // put the tracks together, the picture is the MP4 and each sound
            // track is kept beside it.
            if (!live_)
                throw;
            keep_tracks_apart();
            if (!kept)
                kept = i18n()("recording_tracks_apart", {{"cause", std::string(e.what())}});
        }
    }
    try {
        mux_tracks();
    } catch (const std::exception& e) {
        // A recording keeps its picture and sound; a download must hold what was chosen.
        if (!live_)
            throw;
        log_->error("任务 {} 无法加入字幕或命名音轨: {}", task_name_, e.what());
        line("tracks_not_added", {{"cause", std::string(e.what())}});
    }
    return kept;
}

void TaskRun::side_by_side()
{
    const auto video_start = tracks_[0].feed->source_start();
    double video_offset = 0.0;
    std::vector<MergeInput::SoundTrack> sounds;
    std::vector<std::optional<double>> differences;
    for (std::size_t t = 1; t < tracks_.size(); ++t) {
        if (tracks_[t].kind != Track::Kind::Sound)
            continue;
        sounds.push_back({track_file(t), 0.0});
        differences.push_back(plausible_offset(video_start, t));
    }
    // The earliest track begins at 0; each other one keeps its distance.
    double earliest = 0.0;
    for (const auto& difference : differences)
        earliest = std::min(earliest, difference.value_or(0.0));
    video_offset = -earliest;
    picture_offset_ = video_offset;
    for (std::size_t i = 0; i < sounds.size(); ++i)
        sounds[i].offset = differences[i].value_or(0.0) - earliest;
    const fs::path dir = temp_dir();
    auto session = manager_.ffmpeg_manager->start_merge(
        dir / SegmentDownloader::MERGED_FILE_NAME,
        MergeInput::side_by_side(track_file(0), video_offset, sounds, own_sound_first_));
    session->finish([this](int tick) { merge_heartbeat(tick); });
}

void TaskRun::keep_tracks_apart()
{
    const fs::path merged = temp_dir() / SegmentDownloader::MERGED_FILE_NAME;
    log_->error("任务 {} 无法合并画面与声音，分开保留", task_name_);
    fs::rename(track_file(0), merged);
    std::size_t sounds = 0;
    for (std::size_t t = 1; t < tracks_.size(); ++t)
        if (tracks_[t].kind == Track::Kind::Sound)
            kept_apart_.push_back({track_file(t), ++sounds == 1 ? ".sound" : fmt::format(".sound{}", sounds)});
}

std::optional<double> TaskRun::plausible_offset(const std::optional<double>& video_start, std::size_t track)
{
    const auto audio_start = tracks_[track].feed->source_start();
    // An unknown start means no offset: nothing says the tracks are apart.
    if (!video_start || !audio_start)
        return std::nullopt;
    const double difference = *audio_start - *video_start;
    const double target = std::max(tracks_[0].playlist.target_duration, tracks_[track].playlist.target_duration);
    const double limit = target > 0 ? PLAUSIBLE_OFFSET_SEGMENTS * target : PLAUSIBLE_OFFSET_WITHOUT_TARGET;
    if (std::abs(difference) > limit) {
        log_->warn("任务 {} 声音与画面的起点相差 {:.3f} 秒，不合理，忽略", task_name_, difference);
        line("audio_offset_ignored", {{"offset", fmt::format("{:.1f}", difference)}});
        return std::nullopt;
    }
    return difference;
}

fs::path TaskRun::track_file(std::size_t track) const
{
    return tracks_[track].feed->output_file();
}

void TaskRun::merge_heartbeat(int tick)
{
    release_free_memory(); // what the download freed, while FFmpeg joins
    // The merge's running-log line moves: ".", "..", "...", "." ...
    const std::string indicator(static_cast<std::size_t>(tick % 3) + 1, '.');
    manager_._append_detail_line(*task_, i18n()("merging_segments", {{"indicator", indicator}}), true);
    notify();
}

} // namespace larkspan
