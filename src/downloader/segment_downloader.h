#pragma once
// Downloads the segments of one playlist into one folder with a pool of
// worker threads: AES-128 decryption, retries of HTTP failures, a byte
// counter for the speed, and a progress report after every segment.
#include "downloader/key_store.h"
#include "downloader/segment_paths.h"
#include "http/http_client.h"
#include "m3u8_handler/segment_info.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace larkspan {

class WindowSink;
struct SegmentCipher;

// (processed count, total count, URL of the segment just finished)
using ProgressCallback = std::function<void(std::size_t, std::size_t, const std::string&)>;
// Average bytes per second of the run so far.
using SpeedCallback = std::function<void(double)>;
// (run position, segment URL, number of the failed attempt, its cause): a retry follows.
using RetryCallback = std::function<void(std::size_t, const std::string&, int, const std::string&)>;
// Bytes that have just arrived from the network (any segment, any attempt).
using BytesCallback = std::function<void(std::size_t)>;
// An IV as a playlist may hold it: absent, text ("0x..."), or raw bytes.
using IvValue = std::variant<std::monostate, std::string, std::vector<std::uint8_t>>;

// A sequence number outside 0 .. 2^128-1 has no IV.
class SequenceIvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 2xx answer whose body is not media (an error page, say): retried a few
// times, like an HTTP failure.
class ContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a segment failed for good, for the task's failure text.
struct SegmentFailure {
    std::size_t index = 0;
    std::string uri;
    std::string cause; // in the user's language where it is ours, e.g. "HTTP 404"
};

enum class SegmentOutcome {
    Written,
    Failed,
    // Given up without failing the run: a live segment that left the
    // playlist's window while it kept failing (a hole in the recording).
    Skipped,
};

// How one segment ended; handed to segment_done_callback on the worker thread.
struct SegmentResult {
    std::size_t index = 0; // position in the run
    std::filesystem::path path;
    SegmentOutcome outcome = SegmentOutcome::Failed;
    std::uint64_t bytes = 0; // written
    std::string cause;       // when not written
    bool stopped = false;    // failed because the run was stopped, not by itself
    std::string segment_uri; // the address last tried
};
using SegmentDoneCallback = std::function<void(const SegmentResult&)>;
// Whether a segment whose attempt just failed is still worth retrying
// (false: it is skipped). Called on a worker thread.
using RetryFilter = std::function<bool(std::size_t index)>;
// What to do with a segment whose address the server refused (401, 403 or
// 410: a signed address that expired): try a new address at once, end it
// as failed with a cause, or (neither) apply the usual retry rules.
struct RenewedAddress {
    std::optional<std::string> uri;
    std::optional<std::string> give_up;
    bool stopped = false; // the run's stop came meanwhile
};
// Called on a worker thread with the refused address and the refusal
// ("HTTP 403"); it bounds how often one segment is renewed.
using AddressRenewer =
    std::function<RenewedAddress(std::size_t index, const std::string& uri, const std::string& cause)>;

class SegmentDownloader {
public:
    SegmentDownloader(int max_concurrent = 3, int max_retries = 0, ProgressCallback progress_callback = {},
                      SpeedCallback speed_callback = {}, const std::optional<std::string>& referer = std::nullopt,
                      const std::optional<std::string>& origin = std::nullopt);
    ~SegmentDownloader();
    SegmentDownloader(const SegmentDownloader&) = delete;
    SegmentDownloader& operator=(const SegmentDownloader&) = delete;

    // Runs the whole download; returns (succeeded, failed) once every worker
    // has ended. Segments never started because of a stop, and skipped ones,
    // count as neither.
    // Throws SequenceIvError from planning, before any download starts.
    std::pair<std::size_t, std::size_t>
    download_all_segments(const std::vector<SegmentInfo>& segments, const std::filesystem::path& output_dir,
                          const std::optional<std::string>& encryption_key = std::nullopt,
                          std::optional<std::reference_wrapper<KeyCache>> key_uri_map = std::nullopt);

    // The same run in steps, for a playlist that grows while it downloads:
    // begin, add segments as they appear (workers start at once), end the
    // input, then wait. The key cache must outlive the run.
    void begin_run(const std::filesystem::path& output_dir, KeyCache& key_uri_map,
                   const std::optional<std::string>& encryption_key = std::nullopt);
    // Plans the segments (names, IVs) and hands them to the workers; returns
    // the run position of the first. Throws SequenceIvError.
    // `media_start`: the media time at which the first begins; segments of
    // several calls are then taken in order of media time (see WorkSchedule).
    std::size_t add_segments(const std::vector<SegmentInfo>& segments,
                             std::optional<double> media_start = std::nullopt);
    // The same, taking each segment's address over instead of copying it.
    std::size_t add_segments(std::vector<SegmentInfo>&& segments, std::optional<double> media_start = std::nullopt);
    void end_of_input();
    // Waits for every worker; (succeeded, failed).
    std::pair<std::size_t, std::size_t> wait_run();

    // One segment with its retries; `iv` is 16 bytes. True when written.
    bool download_segment(const std::string& segment_uri, const std::filesystem::path& output_path,
                          const std::optional<std::string>& key = std::nullopt,
                          const std::optional<std::string>& iv = std::nullopt,
                          const std::optional<std::string>& key_url = std::nullopt,
                          const std::optional<SequenceNumber>& sequence = std::nullopt);

    // Any thread, any time. The next run clears it. Transfers in flight are
    // broken off.
    void request_stop();

    // 16 big-endian bytes. Throws SequenceIvError outside 0 .. 2^128-1.
    static std::string _sequence_to_iv(const SequenceNumber& sequence);
    // 16 bytes, or absent when the value cannot be read as an IV.
    static std::optional<std::string> _parse_iv(const IvValue& value);
    static std::optional<std::string> _parse_iv(const std::optional<std::string>& text);

    // Planned path of every segment of the current run, in playlist order;
    // grows as segments are added.
    SegmentPaths segment_output_paths;

    const int max_concurrent;
    const int max_retries;
    // A soft error (an error page answered 200) is retried this many times.
    static constexpr int SOFT_ERROR_RETRIES = 3;

    // The merge's output beside the segments, and the folder of its parts;
    // no segment gets these names.
    static constexpr const char* MERGED_FILE_NAME = "merged.mp4";
    static constexpr const char* MERGE_PARTS_DIR_NAME = "merged.parts";
    // With an audio rendition, picture and sound are merged apart first.
    static constexpr const char* VIDEO_TRACK_FILE_NAME = "merged.video.mp4";
    static constexpr const char* AUDIO_TRACK_FILE_NAME = "merged.audio.mp4";
    // Whole resources of servers that ignore Range, cut into their ranges.
    static constexpr const char* WHOLE_RESOURCES_DIR_NAME = "whole.resources";
    static constexpr const char* RESERVED_NAMES[] = {
        MERGED_FILE_NAME,      MERGE_PARTS_DIR_NAME, VIDEO_TRACK_FILE_NAME,    "merged.video.parts",
        AUDIO_TRACK_FILE_NAME, "merged.audio.parts", WHOLE_RESOURCES_DIR_NAME, "merged.tracks"};

    // Set before a run: a stop that outlives the run's reset of the stop flag
    // (the task's cancel, which may come just before the run begins).
    std::function<bool()> stop_condition;
    // Set before a run; called on the worker thread when a retry is scheduled.
    RetryCallback retry_callback;
    // Set before a run; see SegmentDoneCallback.
    SegmentDoneCallback segment_done_callback;
    // Set before a run; see RetryFilter. Unset: every retryable failure is retried.
    RetryFilter retry_filter;
    // Set before a run; see AddressRenewer. A renewed address is tried at
    // once; only when it fails too do the usual retry rules apply.
    AddressRenewer address_renewer;
    // Set before a run: how every request is made (headers, proxy, speed
    // limit). The constructor's referer and origin give its headers; the
    // downloader's own stop is added to abort_if.
    http::RequestOptions request_base;
    // Set before a run; see BytesCallback.
    BytesCallback bytes_callback;
    // Pause between a failed attempt and the next one of that segment.
    std::chrono::milliseconds retry_pause{1000};
    // Set before a run: the file name of the segment at a run position; unset
    // or empty: named after its URL.
    std::function<std::string(std::size_t index)> file_namer;
    // Set before a run: a segment whose bytes an earlier run left in place,
    // checked on a worker thread before any request; returns their size, or
    // absent to fetch it. The segment then ends written without a request.
    std::function<std::optional<std::uint64_t>(std::size_t index, const std::filesystem::path& path)> reuse_existing;
    // Set before a run: the least bound of one segment's body (see SegmentFetcher).
    std::uint64_t min_body_bound = std::uint64_t{256} << 20;

    // The failed segment of the current run that comes first in the playlist.
    std::optional<SegmentFailure> first_failure() const;
    // Segments waiting out a pause before their next attempt.
    std::size_t retrying_count() const;
    // Bytes of attempts under way (not yet written).
    std::uint64_t bytes_in_flight() const;

    std::uint64_t downloaded_size() const;
    std::optional<std::chrono::system_clock::time_point> start_time() const { return start_time_; }

private:
    struct WorkItem;
    struct Counters {
        std::size_t processed = 0;
        std::size_t succeeded = 0;
        std::size_t failed = 0;
    };
    struct RunState;

    WorkItem _plan_item(SegmentInfo&& segment, std::size_t index);
    void _start_workers(std::size_t wanted);
    void _worker(const std::string& name);
    void _work_on(std::size_t index);
    // One attempt: the bytes written. Throws on failure.
    std::uint64_t _attempt(WorkItem& item);
    // One fetch of the body into the segment's file: the bytes written.
    std::uint64_t _store_body(const WorkItem& item, const std::optional<SegmentCipher>& cipher);
    void _fetch(const WorkItem& item, WindowSink& body);
    // The key and IV for the segment's body; absent for a plain segment.
    // Throws Undecryptable, and the key fetch's failures.
    std::optional<SegmentCipher> _cipher_for(const WorkItem& item);
    // After a failed attempt: schedules the retry, or ends the segment.
    void _after_failure(WorkItem& item, const std::exception& error);
    // Asks address_renewer what to do with a refused segment and does it;
    // false when the usual retry rules apply.
    bool _renew_address(WorkItem& item, const std::string& cause);
    void _end_segment(WorkItem& item, SegmentOutcome outcome, std::uint64_t bytes, const std::string& cause,
                      bool stopped = false);
    void _report_segment_done(SegmentOutcome outcome, const std::string& segment_uri);
    void _record_failure(std::size_t index, const std::string& uri, const std::string& cause);
    bool _stopping() const;
    // request_base with the downloader's stop.
    http::RequestOptions _request_options() const;

    ProgressCallback progress_callback;
    SpeedCallback speed_callback;

    std::atomic<bool> stop_event{false};

    mutable std::mutex size_lock_;
    std::uint64_t downloaded_size_ = 0;
    std::optional<std::chrono::system_clock::time_point> start_time_;
    std::chrono::steady_clock::time_point start_steady_;

    // Guards the replacement of run_ against request_stop, retrying_count and
    // bytes_in_flight on other threads; the run's own workers need it not.
    mutable std::mutex run_lock_;
    std::unique_ptr<RunState> run_;
    KeyCache own_key_cache_; // a run's keys when the caller keeps none

    mutable std::mutex counters_lock;
    Counters counters_;
    std::optional<SegmentFailure> first_failure_; // guarded by counters_lock
};

} // namespace larkspan
