#include "task_manager/live_follower.h"

#include "logger/logger.h"

#include <algorithm>

namespace larkspan {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("LiveFollower");
    return logger;
}

std::chrono::milliseconds seconds_to_ms(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

} // namespace

LiveFollower::LiveFollower(const std::vector<MediaPlaylist>& tracks, Fetch fetch, Wait wait, LiveFollowOptions options)
    : fetch_(std::move(fetch)), wait_(std::move(wait)), options_(options)
{
    for (const MediaPlaylist& playlist : tracks) {
        Track track{playlist.url, playlist.ended, std::nullopt};
        if (!playlist.segments.empty())
            track.last = playlist.segments.back().sequence;
        tracks_.push_back(std::move(track));
        // A target duration beyond a day is not one a live stream keeps.
        target_duration_ = std::max(target_duration_, std::min(playlist.target_duration, 86400.0));
    }
    quiet_limit_ = std::max(options_.quiet_minimum, seconds_to_ms(3 * target_duration_));
    if (all_ended())
        end_ = End::Ended;
}

std::chrono::milliseconds LiveFollower::refresh_interval() const
{
    return target_duration_ > 0 ? seconds_to_ms(target_duration_) : options_.default_refresh;
}

bool LiveFollower::all_ended() const
{
    return std::all_of(tracks_.begin(), tracks_.end(), [](const Track& track) { return track.ended; });
}

std::optional<std::vector<std::vector<SegmentInfo>>> LiveFollower::next_segments()
{
    const auto quiet_since = std::chrono::steady_clock::now();
    while (!end_) {
        if (!wait_(refresh_interval())) {
            end_ = End::Cancelled;
            break;
        }
        std::vector<std::vector<SegmentInfo>> added;
        bool grew = false;
        for (Track& track : tracks_) {
            added.push_back(track.ended ? std::vector<SegmentInfo>() : refresh(track));
            grew = grew || !added.back().empty();
        }
        if (grew)
            return added;
        if (all_ended())
            end_ = End::Ended;
        else if (std::chrono::steady_clock::now() - quiet_since >= quiet_limit_)
            end_ = End::Quiet;
    }
    return std::nullopt;
}

std::vector<SegmentInfo> LiveFollower::refresh(Track& track)
{
    MediaPlaylist playlist;
    try {
        playlist = fetch_(track.url);
    } catch (const std::exception& e) {
        // A refresh that fails is a playlist that did not grow; the quiet
        // limit ends the wait if it keeps failing.
        log()->warn("直播播放列表刷新失败: {}", e.what());
        return {};
    }
    track.ended = playlist.ended;
    std::vector<SegmentInfo> added;
    for (SegmentInfo& segment : playlist.segments) {
        if (!track.last || *track.last < segment.sequence) {
            if (track.last && added.empty() && track.last->plus(1) != segment.sequence)
                gaps_.push_back({*track.last, segment.sequence});
            track.last = segment.sequence;
            added.push_back(std::move(segment));
        }
    }
    return added;
}

} // namespace larkspan
