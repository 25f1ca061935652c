#pragma once
// Merges while the segments arrive: FFmpeg starts as soon as the first
// segment is on disk and is fed the segments in playlist order as each one
// lands. A segment still missing holds the feed back; later ones wait on disk.
// The FFmpeg process lives on the feed's own thread.
//
// Each run between discontinuities becomes an MP4 of its own, made the same
// way; the runs are then joined by the concat demuxer, which places each run
// where the one before it ends (an MP4 knows its exact length). The runs'
// MP4s are made in a folder beside the output.
#include "ffmpeg_manager/ffmpeg_manager.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace larkspan {

class MergeFeed {
public:
    // `run_starts`: positions, in increasing order, where a new run begins.
    // `open_ended`: more segments may be added (a live playlist) until
    // no_more_segments().
    MergeFeed(std::shared_ptr<FFmpegManager> ffmpeg, std::filesystem::path output_file, std::size_t total,
              std::vector<std::size_t> run_starts = {}, bool open_ended = false);
    // Cancels a feed that has not finished and waits for its thread.
    ~MergeFeed();
    MergeFeed(const MergeFeed&) = delete;
    MergeFeed& operator=(const MergeFeed&) = delete;

    // A segment has ended, written or failed for good. Any thread. A failed
    // segment ends the merge at once: the file could only be short.
    void segment_done(std::size_t index, const std::filesystem::path& path, bool written);
    // Appends `count` segments after those known; `run_starts` as in the
    // constructor, counted from the first segment of all. Any thread.
    void add_segments(std::size_t count, const std::vector<std::size_t>& run_starts);
    // No segment follows those added. Any thread.
    void no_more_segments();
    // Stops FFmpeg and removes its partial output. Any thread.
    void cancel();
    // Where the first run's timestamps began in the source, in seconds;
    // known once finish() has returned.
    std::optional<double> source_start() const;
    // After the download: waits until every segment is fed and FFmpeg has
    // ended, calling `heartbeat` with 0, 1, 2, ... every `poll` while it
    // waits. Throws MergeFailure with the cause when the file is not sound.
    void finish(const std::function<void(int)>& heartbeat, std::chrono::milliseconds poll);

private:
    enum class Slot { Pending, Written, Failed };
    enum class Next { Feed, End, Stop };

    void run();
    void feed_all(std::unique_ptr<MergeSession>& session);
    std::filesystem::path run_output(std::size_t run) const;
    void join_runs(std::unique_ptr<MergeSession>& session, std::size_t runs);
    // Ends a run's merge; throws MergeFailure when its streams are not those
    // of the first run (a decoder would be told the wrong parameters).
    void finish_run(std::unique_ptr<MergeSession>& session, std::size_t run);
    // Waits for the next segment in order: Feed with its path, End when no
    // segment follows, Stop when the feed is to end without a file.
    Next wait_for_slot(std::size_t index, std::filesystem::path& path);
    bool starts_run(std::size_t index);
    void keep_run_starts(const std::vector<std::size_t>& starts, std::size_t from, std::size_t to);
    void end_with(std::optional<std::string> failure);

    std::shared_ptr<FFmpegManager> ffmpeg_;
    std::filesystem::path output_file_;
    std::vector<std::size_t> run_starts_;
    std::vector<std::string> first_run_streams_;
    std::optional<double> source_start_;
    // Known at the start to be one run: FFmpeg writes the output directly.
    bool single_run_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::vector<std::filesystem::path> paths_;
    std::optional<std::string> failure_; // the first cause for the merge failing
    bool complete_;
    bool cancelled_ = false;
    bool done_ = false;
    std::thread thread_;
};

} // namespace larkspan
