#pragma once
// One run of a task, on the task's worker thread, from the playlist URL to
// the MP4: planning (playlists to download items), downloading (a pool of
// workers, merging while the segments arrive), following a live playlist on
// its own clock, merging the tracks, and finishing (completed, failed with
// or without a kept recording, or cancelled). Each phase has a file of its
// own: run_planning, run_downloading, run_following, run_merging,
// run_finishing.
#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/track_mux.h"
#include "http/http_client.h"
#include "i18n/i18n.h"
#include "m3u8_handler/presentation.h"
#include "m3u8_handler/subtitle_track.h"
#include "task_manager/address_renewal.h"
#include "task_manager/disk_reserve.h"
#include "task_manager/live_follower.h"
#include "task_manager/merge_feed.h"
#include "task_manager/progress_meter.h"
#include "task_manager/run_signal.h"
#include "task_manager/task_event.h"
#include "task_manager/task_info.h"
#include "task_manager/task_thread.h"
#include "task_store/stored_task.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace larkspan {

class DownloadTaskManager;
class FolderLock;

class TaskRun {
public:
    TaskRun(DownloadTaskManager& manager, std::string task_name);
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;
    ~TaskRun();

    // The whole run; never throws.
    void execute();

private:
    // Why following a live playlist ended.
    enum class StopReason { None, Ended, Quiet, User, DurationLimit };
    // One media playlist of the task and the merge of its segments.
    struct Track {
        enum class Kind { Picture, Sound, Subtitles };
        Kind kind = Kind::Picture;
        MediaPlaylist playlist;
        TrackMetadata metadata;          // sound and subtitles: what the MP4 names
        std::unique_ptr<MergeFeed> feed; // none for subtitles
        // Subtitles: written segments by position, each with its index in the
        // run, which names its file in the record's segment_files.
        std::map<std::size_t, std::size_t> cue_files;
        std::vector<std::uint64_t> cue_runs; // subtitles: discontinuity sequence by position
        std::optional<SegmentInfo> last;     // the last media segment planned
        std::size_t planned = 0;             // items handed to the feed
        double planned_seconds = 0.0;
    };
    // Where a download item goes. No address: the downloader keeps it, and
    // a long presentation holds one route per segment.
    struct Route {
        std::size_t track = 0;
        std::size_t position = 0; // in the track's feed
        double duration = 0.0;
        bool is_init = false;
        SequenceNumber sequence;
        std::optional<ByteRange> byte_range;
    };

    // run_planning.cpp
    void begin();
    void plan();
    void add_downloads(std::size_t track, std::vector<SegmentInfo> segments);
    void add_tracks(Presentation presentation);
    void name_tracks(const Presentation& presentation);
    std::unique_ptr<MergeFeed> make_feed(std::size_t track, const std::vector<FeedItem>& items);

    // run_downloading.cpp
    void download();
    void start_downloader();
    void on_segment_done(const SegmentResult& result);
    // What to do with a segment whose address was refused; see AddressRenewal.
    RenewedAddress renew_address(std::size_t index, const std::string& uri, const std::string& cause);
    // How the run's playlist readings are made: broken off by a cancel and
    // by a stop that keeps the recording.
    http::RequestOptions reading_base() const;
    void segment_line(const Route& route, const SegmentResult& result, std::size_t done, std::size_t total);
    // The segment's shortened address; with several tracks, after its track's name ("[Deutsch] seg_000.ts").
    std::string segment_label(std::size_t index, const std::string& uri) const;
    void publish_progress();
    bool downloads_finished() const;
    // The cause to stop a recording for, when the disk has less room than it needs.
    std::optional<std::string> disk_too_full() const;
    // Ends the downloads (at once when `keep`: what is in flight is dropped).
    void stop_downloads(bool keep);
    // "Download failed", the (first) failed segment and its cause.
    std::string segments_failed_text(std::size_t failed_count) const;
    static std::string segment_failed_text(const std::string& uri, const std::string& cause);

    // run_durable.cpp: a durable task's plan, kept segments and sealing.
    bool durable() const;
    // The temporary folder an earlier run left, or a new one; locked for this run.
    std::filesystem::path claim_folder();
    void load_plan();
    // The track's segments planned (kept ones reused when they still match),
    // written to the store before any of them is requested.
    void plan_durable(std::size_t track, const std::vector<SegmentInfo>& items);
    std::optional<std::uint64_t> reuse_segment(std::size_t index, const std::filesystem::path& path);
    // A written segment synced, hashed and marked done.
    void seal(const SegmentResult& result);
    std::string durable_file_name(std::size_t index) const;
    void forget_plan();
    bool pausing() const;
    bool cancel_requested_by_user() const;
    // The run ends paused: nothing is removed.
    void pause_here();

    // run_following.cpp
    void start_following();
    // One refresh when it is due; false once following has ended.
    bool follow();
    void take_refresh(LiveFollower::Refresh refresh);
    // Drops a live track's segments beyond the set length.
    void trim_to_limit(std::size_t track, std::vector<SegmentInfo>& segments) const;
    void end_following(StopReason reason);
    bool duration_limit_reached() const;
    std::string track_label(std::size_t track) const;

    // run_merging.cpp
    // The cause when the file holds only what came before a failure.
    std::optional<std::string> merge_tracks();
    void side_by_side();
    // The picture becomes the output alone; the sound tracks are kept apart.
    void keep_tracks_apart();
    // The sound's start minus the picture's, when both are known and plausible.
    std::optional<double> plausible_offset(const std::optional<double>& video_start, std::size_t track);
    std::filesystem::path track_file(std::size_t track) const;

    // run_tracks.cpp: sound tracks named, subtitle tracks added, .srt files made.
    bool has_track_details() const;
    void mux_tracks();
    SubtitleTimeline subtitle_timeline(const std::filesystem::path& merged) const;
    std::vector<SubtitleFile> write_subtitles(const SubtitleTimeline& timeline);
    void save_subtitle_files(const std::filesystem::path& output);
    void merge_heartbeat(int tick);

    // run_finishing.cpp
    void complete(const std::optional<std::string>& kept_failure);
    // A live run that failed: what was recorded becomes a file, the task FAILED naming it.
    void keep_after_failure(const std::string& cause);
    void fail_keeping(const std::string& cause);
    // `kept`: a file the failure text says is kept; it survives the clean-up.
    void fail(const std::string& failure_text, bool cancellation, const std::filesystem::path& kept = {});
    void finish();
    std::filesystem::path place_output();
    void place_kept_apart(const std::filesystem::path& output_file);
    // A kept file inside the temporary folder keeps the folder.
    void keep_out_of_cleanup(const std::filesystem::path& kept);

    // Helpers of every phase.
    void ensure_not_cancelled() const;
    void line(const std::string& key, const I18nNamedArgs& values = {});
    void notify();
    std::filesystem::path temp_dir() const;
    std::string recorded_text() const;
    static bool is_cancellation(const std::string& failure_text);

    DownloadTaskManager& manager_;
    std::shared_ptr<spdlog::logger> log_;
    const std::string task_name_;
    std::shared_ptr<TaskInfo> task_;
    std::shared_ptr<TaskEvent> cancel_event_;
    std::shared_ptr<RunSignal> signal_;
    TaskThread worker_;
    // How every request of the run is made (headers, proxy, shared limit, cancel).
    http::RequestOptions request_base_;
    std::unique_ptr<AddressRenewal> renewal_;

    std::vector<Track> tracks_;
    // The chosen sound tracks the variant carries itself (no playlist of their own).
    std::vector<TrackMetadata> own_sound_;
    bool own_sound_first_ = false; // the first chosen sound track is the variant's own
    double picture_offset_ = 0.0;  // seconds the picture begins after the merged file's 0
    bool save_srt_ = false;
    std::vector<SubtitleFile> srt_files_; // written for the mux, saved beside the MP4 when asked
    std::shared_ptr<SegmentDownloader> downloader_;
    KeyCache key_cache_;
    std::unique_ptr<LiveFollower> follower_;
    std::shared_ptr<TaskEvent> keepalive_stop_;
    TaskThread keepalive_thread_;
    ProgressMeter meter_;
    std::unique_ptr<DiskReserve> disk_reserve_; // a recording's
    // Files of a recording that could not join the output, and the suffix of
    // the name each gets beside it (".sound", ".part2").
    std::vector<std::pair<std::filesystem::path, std::string>> kept_apart_;

    // Following a live playlist.
    bool live_ = false;
    bool following_ = false;
    StopReason stop_reason_ = StopReason::None;
    std::optional<std::string> follow_failure_; // following ended for a cause that fails the run
    std::chrono::steady_clock::time_point next_refresh_;
    std::size_t refresh_failures_ = 0; // in the current streak
    std::optional<std::chrono::seconds> duration_limit_;

    // A durable task's folder claim and plan (the plan shares routes_mutex_).
    std::unique_ptr<FolderLock> folder_lock_;
    std::vector<PlannedSegment> stored_plan_; // the earlier run's, by track and position
    std::vector<PlannedSegment> plan_;        // this run's
    std::vector<std::size_t> plan_index_;     // by route: the entry in plan_
    std::vector<bool> reused_;                // by route: taken from the earlier run

    // Shared with the segment workers.
    mutable std::mutex routes_mutex_;
    // One per segment: grows without moving (or copying) what it holds.
    std::deque<Route> routes_;
    std::size_t ended_ = 0;   // items that have ended, any way
    std::size_t written_ = 0; // media segments written (the first track's)
    double recorded_seconds_ = 0.0;
    std::size_t failed_ = 0;
    bool input_ended_ = false;
    // The running-log line of each segment that retried, by run position
    // (the manager's task_lock guards it).
    std::map<std::size_t, std::size_t> retry_lines_;
    bool downloads_stopped_ = false; // the pipeline thread's own
    // What the file holds, once merged (the first track's media).
    std::size_t recorded_segments_ = 0;
    double recorded_length_ = 0.0;
};

} // namespace larkspan
