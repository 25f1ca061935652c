// Following a live playlist: refreshed on its own clock (the target duration
// from the start of the last refresh, half of it after one that brought
// nothing), whatever the downloads are doing; new segments go to the workers
// at once. Every refresh outcome that matters reaches the running log once.
#include "task_manager/task_run.h"

#include "logger/logger.h"
#include "m3u8_handler/m3u8_handler.h"
#include "task_manager/download_task_manager.h"

#include <fmt/format.h>

namespace larkspan {

void TaskRun::start_following()
{
    // A stop that keeps the recording breaks off a refresh in flight.
    const M3U8Handler handler(reading_base());
    std::vector<MediaPlaylist> playlists;
    for (const Track& track : tracks_)
        playlists.push_back(track.playlist);
    follower_ = std::make_unique<LiveFollower>(
        playlists,
        [this, handler](const std::string& url) {
            const auto started = std::chrono::steady_clock::now();
            MediaPlaylist playlist = handler.download_media_playlist(url);
            // Each refresh brings the newest addresses of the window's segments.
            renewal_->note_reading(url, playlist, started);
            return playlist;
        },
        manager_.options_.live_follow);
    following_ = true;
    next_refresh_ = std::chrono::steady_clock::now() + follower_->refresh_delay(true);
    downloader_->retry_filter = [this](std::size_t index) {
        Route route;
        {
            std::lock_guard lock(routes_mutex_);
            route = routes_.at(index);
        }
        // A segment the window has dropped will never be served again.
        return follower_->in_window(route.track, route.sequence);
    };
    {
        std::lock_guard lock(manager_.task_lock);
        duration_limit_ = task_->duration_limit;
    }
    line("live_following");
    notify();
}

bool TaskRun::follow()
{
    const auto started = std::chrono::steady_clock::now();
    if (started < next_refresh_)
        return true;
    LiveFollower::Refresh refresh = follower_->refresh();
    // Broken off by a stop: the recording ends where it stands.
    if (signal_->keep_requested())
        return true;
    const bool grew = refresh.grew();
    take_refresh(std::move(refresh));
    next_refresh_ = started + follower_->refresh_delay(grew);
    if (duration_limit_reached()) {
        end_following(StopReason::DurationLimit);
        return false;
    }
    const auto end = follower_->end();
    if (!end)
        return true;
    switch (end->kind) {
    case LiveFollower::EndKind::Ended:
        end_following(StopReason::Ended);
        break;
    case LiveFollower::EndKind::Quiet:
        end_following(StopReason::Quiet);
        break;
    case LiveFollower::EndKind::TrackStopped:
        follow_failure_ = i18n()("live_track_stopped", {{"track", track_label(end->track)}});
        end_following(StopReason::None);
        break;
    case LiveFollower::EndKind::RefreshFailing: {
        I18nNamedArgs values = {{"seconds", static_cast<long long>(follower_->quiet_limit().count() / 1000)},
                                {"cause", end->cause}};
        if (tracks_.size() > 1)
            values.emplace_back("track", track_label(end->track));
        follow_failure_ = i18n()(tracks_.size() > 1 ? "live_track_refresh_gave_up" : "live_refresh_gave_up", values);
        end_following(StopReason::None);
        break;
    }
    }
    return false;
}

void TaskRun::take_refresh(LiveFollower::Refresh refresh)
{
    for (const LiveFollower::Gap& gap : refresh.gaps) {
        line("live_gap", {{"last", gap.last.to_string()},
                          {"next", gap.next.to_string()},
                          {"seconds", fmt::format("{:.0f}", gap.seconds)}});
    }
    for (std::size_t i = 0; i < refresh.restarts.size(); ++i)
        line("live_restarted");
    if (!refresh.failures.empty()) {
        // One line when the playlist stops answering, one when it is back.
        if (refresh_failures_++ == 0)
            line("live_refresh_failed", {{"cause", refresh.failures.front().cause}});
    } else if (refresh_failures_ > 0) {
        refresh_failures_ = 0;
        line("live_refresh_recovered");
    }
    for (std::size_t t = 0; t < refresh.added.size(); ++t) {
        trim_to_limit(t, refresh.added[t]);
        if (!refresh.added[t].empty())
            add_downloads(t, std::move(refresh.added[t]));
    }
    if (!refresh.gaps.empty() || !refresh.restarts.empty() || !refresh.failures.empty())
        notify();
}

void TaskRun::trim_to_limit(std::size_t track, std::vector<SegmentInfo>& segments) const
{
    if (!duration_limit_)
        return;
    // Up to the set length, the segment that reaches it included; each track
    // by its own length, so that the sound ends with the picture.
    double planned = tracks_[track].planned_seconds;
    std::size_t keep = 0;
    while (keep < segments.size() && planned < static_cast<double>(duration_limit_->count()))
        planned += segments[keep++].duration;
    segments.resize(keep);
}

std::string TaskRun::track_label(std::size_t track) const
{
    if (track < tracks_.size() && tracks_[track].kind == Track::Kind::Subtitles)
        return i18n()("live_track_subtitles");
    return i18n()(track == 0 ? "live_track_picture" : "live_track_sound");
}

bool TaskRun::duration_limit_reached() const
{
    return duration_limit_ && tracks_.front().planned_seconds >= static_cast<double>(duration_limit_->count());
}

void TaskRun::end_following(StopReason reason)
{
    following_ = false;
    if (reason != StopReason::None)
        stop_reason_ = reason;
    downloader_->end_of_input();
    std::lock_guard lock(routes_mutex_);
    input_ended_ = true;
}

} // namespace larkspan
