#include "task_manager/live_follower.h"

#include "logger/logger.h"
#include "utils/url_path.h"

#include <algorithm>

namespace larkspan {

namespace {

// Enough to recognise a stale copy of a window we have seen.
constexpr std::size_t RECENT_URIS = 256;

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

bool LiveFollower::Refresh::grew() const
{
    return std::any_of(added.begin(), added.end(), [](const auto& segments) { return !segments.empty(); });
}

LiveFollower::LiveFollower(const std::vector<MediaPlaylist>& tracks, Fetch fetch, LiveFollowOptions options)
    : fetch_(std::move(fetch)), options_(options)
{
    const auto now = Clock::now();
    for (const MediaPlaylist& playlist : tracks) {
        Track track;
        track.url = playlist.url;
        track.ended = playlist.ended;
        track.grew_at = now;
        track.last_discontinuity = playlist.discontinuity_sequence;
        if (!playlist.segments.empty())
            track.window_first = playlist.segments.front().sequence;
        for (const SegmentInfo& segment : playlist.segments) {
            remember(track, segment);
            track.last = segment.sequence;
            track.last_discontinuity = segment.discontinuity_sequence;
        }
        tracks_.push_back(std::move(track));
        // A target duration beyond a day is not one a live stream keeps.
        target_duration_ = std::max(target_duration_, std::min(playlist.target_duration, 86400.0));
    }
    quiet_limit_ = std::max(options_.quiet_minimum, seconds_to_ms(3 * target_duration_));
}

std::chrono::milliseconds LiveFollower::refresh_delay(bool grew) const
{
    auto delay = target_duration_ > 0 ? seconds_to_ms(target_duration_) : options_.default_refresh;
    if (!grew)
        delay /= 2;
    return std::max(delay, options_.minimum_refresh);
}

bool LiveFollower::all_ended() const
{
    return std::all_of(tracks_.begin(), tracks_.end(), [](const Track& track) { return track.ended; });
}

LiveFollower::Refresh LiveFollower::refresh()
{
    Refresh out;
    out.added.resize(tracks_.size());
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (!tracks_[i].ended)
            refresh_track(i, out);
    }
    return out;
}

void LiveFollower::refresh_track(std::size_t index, Refresh& out)
{
    Track& track = tracks_[index];
    MediaPlaylist playlist;
    try {
        playlist = fetch_(track.url);
    } catch (const std::exception& e) {
        log()->warn("直播播放列表刷新失败: {}", e.what());
        if (!track.failing_since)
            track.failing_since = Clock::now();
        track.failure = e.what();
        out.failures.push_back({index, track.failure});
        return;
    }
    track.failing_since.reset();
    {
        std::lock_guard lock(window_mutex_);
        track.ended = playlist.ended;
        if (!playlist.segments.empty())
            track.window_first = playlist.segments.front().sequence;
    }
    out.added[index] = take_new(index, playlist, out);
    if (!out.added[index].empty())
        track.grew_at = Clock::now();
}

std::vector<SegmentInfo> LiveFollower::take_new(std::size_t index, MediaPlaylist& playlist, Refresh& out)
{
    Track& track = tracks_[index];
    std::vector<SegmentInfo> added;
    if (playlist.segments.empty())
        return added;
    // The same numbers again are the same segments, even under newly signed
    // addresses: only numbering that goes back can be a restart.
    if (track.last && !(*track.last < playlist.segments.back().sequence)) {
        if (!(playlist.segments.back().sequence < *track.last))
            return added;
        const bool seen = std::any_of(playlist.segments.begin(), playlist.segments.end(), [&](const SegmentInfo& s) {
            return track.recent_set.contains(std::string(url_path(s.uri)));
        });
        if (seen)
            return added; // an older copy of the window (another server behind the address)
        // Numbered from the start again with new media: the packager restarted.
        log()->warn("直播媒体序号重新开始: {} -> {}", track.last->to_string(),
                    playlist.segments.front().sequence.to_string());
        out.restarts.push_back(index);
        track.last.reset();
        playlist.segments.front().discontinuity = true;
    }
    for (SegmentInfo& segment : playlist.segments) {
        if (track.last && !(*track.last < segment.sequence))
            continue;
        const bool first_new = added.empty();
        // A discontinuity whose tagged segment left the window unseen.
        const bool moved_on = track.last && segment.discontinuity_sequence > track.last_discontinuity;
        if (first_new && track.last && track.last->plus(1) != segment.sequence) {
            const std::uint64_t missing = segment.sequence.minus(*track.last).value_or(2) - 1;
            const double each = target_duration_ > 0 ? target_duration_ : segment.duration;
            out.gaps.push_back({index, *track.last, segment.sequence, static_cast<double>(missing) * each});
            segment.after_gap = true;
        }
        if (moved_on)
            segment.discontinuity = true;
        remember(track, segment);
        track.last = segment.sequence;
        track.last_discontinuity = segment.discontinuity_sequence;
        added.push_back(std::move(segment));
    }
    return added;
}

void LiveFollower::remember(Track& track, const SegmentInfo& segment)
{
    // By path: a server that signs every response gives the same segment another query.
    std::string path(url_path(segment.uri));
    if (!track.recent_set.insert(path).second)
        return;
    track.recent.push_back(std::move(path));
    if (track.recent.size() > RECENT_URIS) {
        track.recent_set.erase(track.recent.front());
        track.recent.pop_front();
    }
}

std::optional<LiveFollower::End> LiveFollower::end(Clock::time_point now) const
{
    if (all_ended())
        return End{EndKind::Ended, 0, {}};
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const Track& track = tracks_[i];
        if (track.ended || !track.failing_since)
            continue;
        if (now - *track.failing_since >= quiet_limit_)
            return End{EndKind::RefreshFailing, i, track.failure};
        // A playlist that cannot be read has not said that it stopped.
        return std::nullopt;
    }
    Clock::time_point newest = tracks_.front().grew_at;
    for (const Track& track : tracks_)
        newest = std::max(newest, track.grew_at);
    if (now - newest >= quiet_limit_)
        return End{EndKind::Quiet, 0, {}};
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (!tracks_[i].ended && now - tracks_[i].grew_at >= quiet_limit_)
            return End{EndKind::TrackStopped, i, {}};
    }
    return std::nullopt;
}

bool LiveFollower::in_window(std::size_t track, const SequenceNumber& sequence) const
{
    std::lock_guard lock(window_mutex_);
    const Track& t = tracks_.at(track);
    // Also once the playlist has ended: a sliding window keeps only its last segments.
    return !t.window_first || !(sequence < *t.window_first);
}

} // namespace larkspan
