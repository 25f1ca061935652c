#pragma once
// Merges while the segments arrive: FFmpeg starts as soon as the first
// segment is on disk and is fed the segments in playlist order as each one
// lands. A segment still missing holds the feed back; later ones wait on
// disk. A segment file is deleted as soon as FFmpeg has it. The FFmpeg
// process lives on the feed's own thread.
//
// Each run (between discontinuities, or after a hole) becomes an MP4 of its
// own, made the same way; the runs are then joined by the concat demuxer. A
// run after a discontinuity starts where the one before it ends (an MP4 knows
// its exact length); a run after a hole keeps the distance it had in the
// source, so the picture and the sound of two tracks merged apart stay
// together. The runs' MP4s are made in a folder beside the output.
#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "task_manager/download_plan.h"
#include "task_manager/recording_journal.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace larkspan {

struct MergeFeedOptions {
    // More segments may be added (a live playlist) until no_more_segments().
    bool open_ended = false;
    // A failure keeps what came before it: the output holds the runs merged
    // so far (a recording is never thrown away). Runs are then written as
    // fragmented MP4s, so that a run cut off still plays, and listed in a
    // journal beside them, so that a crash leaves what their join needs.
    bool keep_partial = false;
    // Called once, on the feed's thread, when the merge fails (before the end).
    std::function<void()> on_failure;
    // Segment files stay on disk once fed: a later run of a durable task
    // merges them again from the start instead of fetching them again.
    bool keep_segments = false;
};

class MergeFeed {
public:
    MergeFeed(std::shared_ptr<FFmpegManager> ffmpeg, std::filesystem::path output_file,
              const std::vector<FeedItem>& items, MergeFeedOptions options = {});
    // Cancels a feed that has not finished and waits for its thread.
    ~MergeFeed();
    MergeFeed(const MergeFeed&) = delete;
    MergeFeed& operator=(const MergeFeed&) = delete;

    // Appends items after those known. Any thread.
    void add_items(const std::vector<FeedItem>& items);
    // An item has ended, written, failed or skipped. Any thread. A failed
    // item ends the merge: the file could only be short.
    void segment_done(std::size_t index, const std::filesystem::path& path, SegmentOutcome outcome,
                      const std::string& cause = {});
    // No item follows those added. Any thread.
    void no_more_segments();
    // The output is to hold what is fed so far and what follows without a
    // wait: items still pending are dropped. Any thread.
    void end_here();
    // Stops FFmpeg and removes its partial output. Any thread.
    void cancel();

    // Where the first run's timestamps began in the source, in seconds;
    // known once finish() has returned.
    std::optional<double> source_start() const;
    // Each run as it lies in the output (its source start, where it begins
    // in the file, the discontinuity sequence of its first segment); known
    // once finish() has returned.
    struct RunPlace {
        std::uint64_t discontinuity_sequence = 0;
        std::optional<double> source_start;
        double output_start = 0.0;
    };
    std::vector<RunPlace> runs() const;
    const std::filesystem::path& output_file() const { return output_file_; }
    // Seconds of media, and media segments, that reached FFmpeg so far.
    double fed_seconds() const;
    std::size_t fed_segments() const;
    // Runs of a recording that could not be joined to the output (no room),
    // in order; known once finish() has returned.
    std::vector<std::filesystem::path> kept_apart() const;
    // The cause, once the merge has failed (it may still be finishing).
    std::optional<std::string> failure() const;

    // After the download: waits until every item is fed and FFmpeg has
    // ended, calling `heartbeat` with 0, 1, 2, ... every `poll` while it
    // waits. Throws MergeFailure with the cause when there is no file;
    // returns the cause when the file holds only what came before a failure.
    std::optional<std::string> finish(const std::function<void(int)>& heartbeat, std::chrono::milliseconds poll);

private:
    enum class Slot : std::uint8_t { Pending, Written, Failed, Skipped };
    enum class Next { Feed, Skip, End, Stop, Fail };
    struct Part {
        std::filesystem::path path;
        std::optional<double> source_start;
        double seconds = 0.0;
        RunBoundary boundary = RunBoundary::Discontinuity;
        std::uint64_t discontinuity_sequence = 0;
        double output_start = 0.0;
        bool fragmented = false;
    };

    void run();
    void feed_all();
    void feed_item(std::size_t index, const std::filesystem::path& path, std::optional<RunBoundary> boundary);
    // `first` is the run's first file: a later run whose streams cannot join
    // the first run's fails here, before FFmpeg has read seconds of it.
    void open_run(std::optional<RunBoundary> boundary, const std::filesystem::path& first);
    void close_run();
    // A recording's runs so far, in its journal beside them: at once when
    // `now`, else when a sync is due.
    void write_journal(bool now);
    // Throws MergeFailure when the open run's streams are not the first run's.
    void check_streams(bool final);
    std::filesystem::path run_output(std::size_t run) const;
    void join_parts();
    // A recording's run that failed: kept in whole fragments when it was cut
    // off, removed when it cannot join the runs before it; the feed fails.
    void keep_failed_run(const MergeFailure& failure);
    // The output from a recording's one run: a plain copy when there is room.
    void make_plain(const std::filesystem::path& fragmented);
    Next wait_for_slot(std::size_t index, std::filesystem::path& path);
    void end_with(std::optional<std::string> failure, bool kept = false);
    void fail_now(const std::string& cause);

    std::shared_ptr<FFmpegManager> ffmpeg_;
    std::filesystem::path output_file_;
    MergeFeedOptions options_;
    // Known at the start to be one run: FFmpeg writes the output directly.
    bool single_run_;

    // The feed thread's own state.
    std::unique_ptr<MergeSession> session_;
    Part open_part_;
    std::vector<Part> parts_;
    std::vector<std::string> first_run_streams_;
    std::vector<std::string> first_run_probe_; // the first run's first segment, as probed alone
    bool streams_checked_ = false;
    std::filesystem::path last_init_; // fed again when a hole splits a run of fragments
    std::unique_ptr<RecordingJournal> journal_;
    double longest_segment_ = 0.0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FeedItem> items_;
    // One slot per item; a path only while it waits on disk to be fed, a
    // cause only for an item not written: a long presentation has many items.
    std::vector<Slot> slots_;
    std::map<std::size_t, std::filesystem::path> paths_;
    std::map<std::size_t, std::string> causes_;
    std::optional<std::string> failure_; // the first cause for the merge failing
    std::vector<std::filesystem::path> kept_apart_;
    std::optional<double> source_start_;
    double fed_seconds_ = 0.0;
    std::size_t fed_segments_ = 0;
    bool complete_;
    bool ending_ = false;
    bool cancelled_ = false;
    bool kept_ = false;
    bool done_ = false;
    std::thread thread_;
};

} // namespace larkspan
