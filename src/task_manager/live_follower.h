#pragma once
// Follows playlists that are still growing (live and EVENT playlists, which
// have no EXT-X-ENDLIST yet). Each refresh fetches every track's playlist
// once and hands out the segments not seen before, by media sequence; the
// caller paces the refreshes by refresh_delay(). Marks where a new run must
// start: a discontinuity (also one whose tagged segment left the window
// unseen, known by EXT-X-DISCONTINUITY-SEQUENCE), a packager that restarted
// its numbering, and segments the window dropped before a refresh saw them.
// Says when following has ended, and why.
#include "m3u8_handler/presentation.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace larkspan {

struct LiveFollowOptions {
    std::chrono::milliseconds quiet_minimum{std::chrono::seconds(30)};
    // The pace when a playlist gives no target duration.
    std::chrono::milliseconds default_refresh{std::chrono::seconds(2)};
    // Whatever the playlist says, never faster than this.
    std::chrono::milliseconds minimum_refresh{500};
};

class LiveFollower {
public:
    using Clock = std::chrono::steady_clock;
    // Fetches a media playlist again; throws when it cannot.
    using Fetch = std::function<MediaPlaylist(const std::string& url)>;

    // Segments that left a sliding window before a refresh could see them.
    struct Gap {
        std::size_t track = 0;
        SequenceNumber last; // the last segment handed out before
        SequenceNumber next; // the first one after
        double seconds = 0;  // about how much media is missing
    };
    struct Failure {
        std::size_t track = 0;
        std::string cause;
    };
    // What one refresh brought.
    struct Refresh {
        std::vector<std::vector<SegmentInfo>> added; // per track, in order
        std::vector<Gap> gaps;
        std::vector<std::size_t> restarts; // tracks whose numbering started again
        std::vector<Failure> failures;     // tracks whose playlist could not be read
        bool grew() const;
    };
    enum class EndKind {
        Ended,          // every playlist has EXT-X-ENDLIST
        Quiet,          // nothing was added for the quiet limit: the stream has stopped
        TrackStopped,   // one track stopped growing while another went on
        RefreshFailing, // a playlist could not be read for the quiet limit
    };
    struct End {
        EndKind kind;
        std::size_t track = 0;
        std::string cause; // the last refresh failure, for RefreshFailing
    };

    // `tracks`: the playlists as first read, whose segments are known already.
    LiveFollower(const std::vector<MediaPlaylist>& tracks, Fetch fetch, LiveFollowOptions options = {});

    // Fetches every playlist that may still grow, once.
    Refresh refresh();
    // How long after the start of the last refresh the next one is due:
    // the target duration, half of it after a refresh that brought nothing.
    std::chrono::milliseconds refresh_delay(bool grew) const;
    // Absent while following goes on.
    std::optional<End> end(Clock::time_point now = Clock::now()) const;
    std::chrono::milliseconds quiet_limit() const { return quiet_limit_; }
    double target_duration() const { return target_duration_; }
    // Whether a segment of `track` is still in that playlist's window as
    // last read (a failing segment that left it will never be served again).
    bool in_window(std::size_t track, const SequenceNumber& sequence) const;

private:
    struct Track {
        std::string url;
        bool ended = false;
        std::optional<SequenceNumber> last; // the greatest sequence handed out
        std::uint64_t last_discontinuity = 0;
        std::optional<SequenceNumber> window_first;
        Clock::time_point grew_at;
        std::optional<Clock::time_point> failing_since;
        std::string failure;
        // Paths handed out lately: a playlist numbered lower with these is a stale copy, not a restart.
        std::deque<std::string> recent;
        std::unordered_set<std::string> recent_set;
    };

    void refresh_track(std::size_t index, Refresh& out);
    std::vector<SegmentInfo> take_new(std::size_t index, MediaPlaylist& playlist, Refresh& out);
    void remember(Track& track, const SegmentInfo& segment);
    bool all_ended() const;

    std::vector<Track> tracks_;
    // Guards what in_window() reads, which workers ask while a refresh runs.
    mutable std::mutex window_mutex_;
    Fetch fetch_;
    LiveFollowOptions options_;
    double target_duration_ = 0.0; // seconds, the greatest of the tracks
    std::chrono::milliseconds quiet_limit_;
};

} // namespace larkspan
