#pragma once
// Follows playlists that are still growing (live and EVENT playlists, which
// have no EXT-X-ENDLIST yet): fetches them again about every target duration
// and hands out the segments not seen before, by media sequence, until every
// playlist has ended or none has grown for max(quiet_minimum, 3 × target
// duration).
#include "m3u8_handler/presentation.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspan {

struct LiveFollowOptions {
    std::chrono::milliseconds quiet_minimum{std::chrono::seconds(30)};
    // The pace when a playlist gives no target duration.
    std::chrono::milliseconds default_refresh{std::chrono::seconds(2)};
};

class LiveFollower {
public:
    // Fetches a media playlist again; throws when it cannot.
    using Fetch = std::function<MediaPlaylist(const std::string& url)>;
    // Waits; false when the wait was cut short (the task was cancelled).
    using Wait = std::function<bool(std::chrono::milliseconds)>;
    enum class End { Ended, Quiet, Cancelled };
    // Segments that left a sliding window before a refresh could see them:
    // the recording jumps from `last` to `next`.
    struct Gap {
        SequenceNumber last;
        SequenceNumber next;
    };

    // `tracks`: the playlists as first read, whose segments are known already.
    LiveFollower(const std::vector<MediaPlaylist>& tracks, Fetch fetch, Wait wait, LiveFollowOptions options = {});

    // True while some playlist may still grow.
    bool following() const { return !end_; }
    // Waits until some playlist has new segments and returns them, one list
    // per track (empty for a track that did not grow); absent once following
    // has ended (see end()).
    std::optional<std::vector<std::vector<SegmentInfo>>> next_segments();
    std::optional<End> end() const { return end_; }
    std::chrono::milliseconds quiet_limit() const { return quiet_limit_; }
    // The gaps found since the last call.
    std::vector<Gap> take_gaps() { return std::exchange(gaps_, {}); }

private:
    struct Track {
        std::string url;
        bool ended = false;
        std::optional<SequenceNumber> last; // the greatest sequence handed out
    };

    std::chrono::milliseconds refresh_interval() const;
    // New segments of one track, or none when it did not grow or could not be fetched.
    std::vector<SegmentInfo> refresh(Track& track);
    bool all_ended() const;

    std::vector<Track> tracks_;
    Fetch fetch_;
    Wait wait_;
    LiveFollowOptions options_;
    double target_duration_ = 0.0; // seconds, the greatest of the tracks
    std::chrono::milliseconds quiet_limit_;
    std::optional<End> end_;
    std::vector<Gap> gaps_;
};

} // namespace larkspan
