#pragma once
// Downloads the segments of one playlist into one folder with a pool of
// worker threads: AES-128 decryption, retries of HTTP failures, a byte
// counter for the speed, and a progress report after every segment.
#include "http/http_client.h"
#include "m3u8_handler/segment_info.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace larkspan {

// Key URL -> key bytes, for one run.
using KeyCache = std::map<std::string, std::string>;
// (processed count, total count, URL of the segment just finished)
using ProgressCallback = std::function<void(std::size_t, std::size_t, const std::string&)>;
// Average bytes per second of the run so far.
using SpeedCallback = std::function<void(double)>;
// (position in the playlist, planned path, written or failed for good);
// called on a worker thread as soon as the segment has ended.
using SegmentDoneCallback = std::function<void(std::size_t, const std::filesystem::path&, bool)>;
// (segment URL, number of the failed attempt, its cause): a retry follows.
using RetryCallback = std::function<void(const std::string&, int, const std::string&)>;
// An IV as a playlist may hold it: absent, text ("0x..."), or raw bytes.
using IvValue = std::variant<std::monostate, std::string, std::vector<std::uint8_t>>;

// A sequence number outside 0 .. 2^128-1 has no IV.
class SequenceIvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 2xx answer whose body is not media (an error page, say): retried like an
// HTTP failure.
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

class SegmentDownloader {
public:
    SegmentDownloader(int max_concurrent = 3, int max_retries = 0, ProgressCallback progress_callback = {},
                      SpeedCallback speed_callback = {}, const std::optional<std::string>& referer = std::nullopt,
                      const std::optional<std::string>& origin = std::nullopt);
    SegmentDownloader(const SegmentDownloader&) = delete;
    SegmentDownloader& operator=(const SegmentDownloader&) = delete;

    // Runs the whole download; returns (succeeded, failed) once every worker
    // has ended. Segments left in the queue by a stop count as neither.
    // Throws SequenceIvError from planning, before any download starts.
    std::pair<std::size_t, std::size_t>
    download_all_segments(const std::vector<SegmentInfo>& segments, const std::filesystem::path& output_dir,
                          const std::optional<std::string>& encryption_key = std::nullopt,
                          std::optional<std::reference_wrapper<KeyCache>> key_uri_map = std::nullopt);

    // One segment with its retries; `iv` is 16 bytes. True when written.
    bool download_segment(const std::string& segment_uri, const std::filesystem::path& output_path,
                          const std::optional<std::string>& key = std::nullopt,
                          const std::optional<std::string>& iv = std::nullopt,
                          const std::optional<std::string>& key_url = std::nullopt,
                          const std::optional<SequenceNumber>& sequence = std::nullopt);

    // Any thread, any time. The next run clears it.
    void request_stop();

    // 16 big-endian bytes. Throws SequenceIvError outside 0 .. 2^128-1.
    static std::string _sequence_to_iv(const SequenceNumber& sequence);
    // 16 bytes, or absent when the value cannot be read as an IV.
    static std::optional<std::string> _parse_iv(const IvValue& value);
    static std::optional<std::string> _parse_iv(const std::optional<std::string>& text);

    // Planned path of every segment of the current run, in playlist order;
    // complete before the first download starts.
    std::vector<std::filesystem::path> segment_output_paths;

    const int max_concurrent;
    const int max_retries;

    // The merge's output beside the segments, and the folder of its parts;
    // no segment gets these names.
    static constexpr const char* MERGED_FILE_NAME = "merged.mp4";
    static constexpr const char* MERGE_PARTS_DIR_NAME = "merged.parts";
    // With an audio rendition, picture and sound are merged apart first.
    static constexpr const char* VIDEO_TRACK_FILE_NAME = "merged.video.mp4";
    static constexpr const char* AUDIO_TRACK_FILE_NAME = "merged.audio.mp4";
    // The segments a live playlist adds later, a folder per refresh.
    static constexpr const char* LIVE_BATCHES_DIR_NAME = "live.batches";
    static constexpr const char* RESERVED_NAMES[] = {MERGED_FILE_NAME,     MERGE_PARTS_DIR_NAME,  VIDEO_TRACK_FILE_NAME,
                                                     "merged.video.parts", AUDIO_TRACK_FILE_NAME, "merged.audio.parts",
                                                     LIVE_BATCHES_DIR_NAME};

    // Set before a run: a stop that outlives the run's reset of the stop flag
    // (the task's cancel, which may come just before the run begins).
    std::function<bool()> stop_condition;
    // Set before a run; called on the worker thread before each retry's pause.
    RetryCallback retry_callback;
    // Set before a run; see SegmentDoneCallback.
    SegmentDoneCallback segment_done_callback;
    // The failed segment of the current run that comes first in the playlist.
    std::optional<SegmentFailure> first_failure() const;

    std::uint64_t downloaded_size() const;
    std::optional<std::chrono::system_clock::time_point> start_time() const { return start_time_; }

private:
    struct WorkItem {
        std::size_t index = 0;
        std::string segment_uri;
        std::filesystem::path output_path;
        std::optional<std::string> key;
        std::optional<std::string> iv;
        std::optional<std::string> key_url;
        std::optional<SequenceNumber> sequence;
        std::optional<ByteRange> byte_range;
    };
    struct Counters {
        std::size_t processed = 0;
        std::size_t succeeded = 0;
        std::size_t failed = 0;
    };

    std::vector<WorkItem> _plan(const std::vector<SegmentInfo>& segments, const std::filesystem::path& output_dir,
                                const std::optional<std::string>& encryption_key, KeyCache& key_cache);
    void _resolve_key(WorkItem& item, const SegmentInfo& segment, std::size_t index, KeyCache& key_cache);
    void _run_workers(const std::vector<WorkItem>& items);
    void _worker(const std::string& name, const std::vector<WorkItem>& items, std::atomic<std::size_t>& next);
    void _report_segment_done(bool succeeded, std::size_t total, const std::string& segment_uri);
    bool _download(const WorkItem& item, std::string& cause);
    void _record_failure(std::size_t index, const std::string& uri, const std::string& cause);
    std::string _fetch(const std::string& segment_uri, const std::optional<ByteRange>& range) const;
    bool _attempt(const WorkItem& item, std::optional<std::string>& key, const std::optional<std::string>& iv,
                  const std::optional<std::string>& key_url, const std::optional<SequenceNumber>& sequence);
    void _write_segment(const std::filesystem::path& output_path, const std::string& data);
    void _pause_before_retry();
    bool _stopping() const;

    ProgressCallback progress_callback;
    SpeedCallback speed_callback;
    http::Headers headers;

    std::atomic<bool> stop_event{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;

    mutable std::mutex size_lock_;
    std::uint64_t downloaded_size_ = 0;
    std::optional<std::chrono::system_clock::time_point> start_time_;
    std::chrono::steady_clock::time_point start_steady_;

    mutable std::mutex counters_lock;
    Counters counters_;
    std::optional<SegmentFailure> first_failure_; // guarded by counters_lock
};

} // namespace larkspan
