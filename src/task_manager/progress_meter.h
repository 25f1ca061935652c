#pragma once
// What a task's card says about its download: the current rate over a short
// sliding window (0 when nothing arrives), the bytes received, and the size
// of the whole download estimated from the segments done so far and the
// media durations the playlist gives. Each track (picture, every sound and
// subtitle track) is estimated from its own segments and the estimates are
// summed: one rate for all would take the picture's bytes per second for the
// sound's too. Thread-safe.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace larkspan {

class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    struct Estimate {
        std::uint64_t bytes_done = 0;             // written, and received by attempts under way
        std::optional<std::uint64_t> bytes_total; // absent until every track has a media segment written
        bool exact = false;                       // every planned segment is written
        double fraction = 0.0;                    // of the whole, 0..1
    };

    explicit ProgressMeter(std::chrono::milliseconds window = std::chrono::seconds(3));

    // Bytes have just arrived from the network.
    void add_bytes(std::uint64_t bytes, Clock::time_point now = Clock::now());
    // Bytes per second over the window before `now`.
    double rate(Clock::time_point now = Clock::now()) const;

    // A segment of `seconds` of media of `track` was planned for download.
    void planned(std::size_t track, double seconds);
    // A planned segment was written.
    void written(std::size_t track, std::uint64_t bytes, double seconds);
    // A planned segment will never be written (skipped, or stopped).
    void dropped(std::size_t track, double seconds);
    Estimate estimate(std::uint64_t in_flight) const;

private:
    struct Track {
        std::size_t planned_count = 0;
        std::size_t written_count = 0;
        double planned_seconds = 0.0;
        double written_seconds = 0.0;
        std::uint64_t written_bytes = 0;
    };

    void forget_before(Clock::time_point start) const;
    Track& track(std::size_t index);
    // The track's whole size, from its written segments; absent before the first.
    static std::optional<std::uint64_t> track_total(const Track& track);

    const std::chrono::milliseconds window_;
    mutable std::mutex mutex_;
    mutable std::deque<std::pair<Clock::time_point, std::uint64_t>> arrivals_;
    std::optional<Clock::time_point> first_arrival_;
    std::vector<Track> tracks_; // by track index; a presentation has a few
};

} // namespace larkspan
