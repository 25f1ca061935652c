#pragma once
// The task record and its states.
//
// Progress scale: 0 when created and when the worker begins; 2 once the
// playlist is parsed; 2 + 96 x done / total (at most 98) while segments
// finish; 99 while merging; 100 when completed. A failed or cancelled task
// keeps its last value. Displays show the whole-number part and "%".
//
// Copies are cheap and independent: `segments`, `segment_files` and
// `detail_lines` share immutable storage, so a copy taken under the
// registry's lock never changes afterwards, however long the playlist.
#include "http/request_context.h"
#include "m3u8_handler/handed_playlist.h"
#include "m3u8_handler/presentation_choice.h"
#include "m3u8_handler/segment_info.h"
#include "task_manager/detail_lines.h"
#include "task_manager/shared_list.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

enum class TaskStatus {
    WAITING,     // created; not started, held back by the limit, or started but not yet parsing
    PARSING,     // fetching and parsing the playlist, then checking FFmpeg
    DOWNLOADING, // segments are being downloaded
    MERGING,     // FFmpeg is joining the segments
    COMPLETED,   // the MP4 is written and the temporary folder removed
    FAILED,      // a step failed; error_message says why
    CANCELLED,   // cancelled by the user, by a re-download or on exit
    PAUSED,      // stopped by the user or by quitting; sends nothing, holds no slot, keeps its segments
};

// "waiting", "parsing", "downloading", "merging", "completed", "failed", "cancelled".
std::string_view task_status_value(TaskStatus status);

// True for COMPLETED, FAILED and CANCELLED: the run is over.
bool is_finished_status(TaskStatus status);
// PAUSED is neither finished nor running: it waits for resume_task.
// True for PARSING and DOWNLOADING: the run is under way.
bool is_running_status(TaskStatus status);

struct TaskInfo {
    std::string task_name;
    std::string m3u8_url;
    std::string save_filename;
    std::optional<std::string> site_referer;
    std::optional<std::string> page_url;
    TaskStatus status = TaskStatus::WAITING;
    double progress = 0.0;               // percent, on the scale above
    double speed = 0.0;                  // bytes per second over the last few seconds; 0 when nothing arrives
    std::filesystem::path temp_dir;      // empty: unset (never the working directory)
    std::filesystem::path output_file;   // empty: unset
    SharedList<SegmentInfo> segments;    // the picture's, in playlist order (of a recording: none)
    std::size_t segments_downloaded = 0; // finished so far, successfully or not
    std::size_t total_segments = 0;
    std::string current_segment_name; // shortened URL of the segment that finished last
    std::string error_message;
    DetailLines detail_lines; // the running log, oldest first
    // Every segment's path (native text), failed ones included.
    SharedList<std::filesystem::path::string_type> segment_files;
    std::chrono::system_clock::time_point start_time = std::chrono::system_clock::now();

    // Honest progress: what has arrived, what is expected, what is retrying.
    std::uint64_t bytes_done = 0;                      // bytes of the segments (and parts) received so far
    std::optional<std::uint64_t> bytes_total_estimate; // estimated size of the whole download; absent: unknown
    bool bytes_total_exact = false;                    // every segment's size is known
    std::size_t retrying_segments = 0;                 // segments waiting out a pause before their next attempt
    std::string retry_cause;                           // the latest failed attempt's cause, e.g. "HTTP 404"

    // A live playlist is being recorded (followed until it ends or is stopped).
    bool live = false;
    double recorded_seconds = 0.0; // media time of the segments recorded so far
    // Stop recording (and keep it) after this much media time; absent: until the stream ends.
    std::optional<std::chrono::seconds> duration_limit;
    // Sent with every request of the task; secrets in it are never logged.
    std::optional<http::RequestContext> request_context;
    // What to take from a master playlist (see TaskOptions).
    std::optional<PresentationChoice> choice;
    ChoicePreferences preferences;

    // Durable tasks (a task store is in use).
    // Names of the request values a task brought back from an earlier run
    // needs but could not get back (no secret store answered), e.g. "Cookie".
    std::vector<std::string> missing_secrets;
    // When the run ended (COMPLETED, FAILED, CANCELLED); absent while it goes on.
    std::optional<std::chrono::system_clock::time_point> finish_time;

    // The playlist's body as the browser received it, for the first run's
    // planning read of m3u8_url; taken by that run, and never stored (a
    // resumed task reads the playlist again).
    HandedPlaylistPtr handed_playlist;
};

// What a new task carries besides its address, name, referer and page.
struct TaskOptions {
    std::optional<std::chrono::seconds> duration_limit; // live recordings only
    std::optional<http::RequestContext> request_context{};
    // What to take from a master playlist; when absent, what `preferences`
    // pick (default preferences: the highest bandwidth and the default sound).
    std::optional<PresentationChoice> choice{};
    ChoicePreferences preferences{};
    // Only when its address is the task's.
    HandedPlaylistPtr handed_playlist{};
};

} // namespace larkspan
