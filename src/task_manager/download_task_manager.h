#pragma once
// The task engine's front: creates tasks, keeps them in a registry in creation
// order, runs each started task's pipeline on a worker thread of its own while
// keeping at most `concurrent_tasks` parsing or downloading, forwards every
// change to the callbacks registered for the task, and cancels or deletes.
//
// Locking: `task_lock` (not re-entrant) guards the registry, the side maps and
// every field of a registered record. It is never held while a callback runs,
// a thread starts or a folder is removed. The downloader's counters lock may
// be held while it is taken (progress reports), never the reverse.
//
// Readers on other threads see records only as copies (get_task,
// get_all_tasks, the callbacks' argument); copies are cheap and never change.
//
// Exit: worker and keep-alive threads are detached (TaskThread) and never
// hold the process open. The process-wide manager is never destroyed, its
// logger is held by pointer, and the HTTP layer never runs libcurl's global
// clean-up, so a thread still running while the process exits touches nothing
// that exit destroys.
//
// Process-wide instance: create_task_manager() makes it, once, in the primary
// instance after the single-instance lock is held (its constructor sweeps the
// stale temporary folders); task_manager() returns it afterwards.
#include "downloader/segment_downloader.h"
#include "i18n/i18n.h"
#include "task_manager/insertion_ordered_map.h"
#include "task_manager/live_follower.h"
#include "task_manager/output_reservations.h"
#include "task_manager/run_signal.h"
#include "task_manager/task_event.h"
#include "task_manager/task_info.h"
#include "task_manager/task_record.h"
#include "task_manager/task_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace larkspan {

class FFmpegManager;
class SecretVault;
class SegmentDownloader;
class TaskStore;

// Runs on the thread that made the change (worker, segment worker, or the
// caller of cancel_task); must be short and thread-safe.
using TaskCallback = std::function<void(const TaskInfo&)>;

struct TaskManagerOptions {
    // How long downloading may stall before the keep-alive requests again.
    std::chrono::milliseconds keepalive_interval{std::chrono::seconds(180)};
    std::chrono::seconds keepalive_request_timeout{15};
    // How long the end of a run waits for its keep-alive thread.
    std::chrono::milliseconds keepalive_join_timeout{std::chrono::seconds(1)};
    // How often the merge's running-log line moves while FFmpeg finishes.
    std::chrono::milliseconds merge_poll_interval{250};
    // Following playlists that are still growing.
    LiveFollowOptions live_follow;
    // The engine's own FFmpeg manager; a default one when empty.
    std::shared_ptr<FFmpegManager> ffmpeg_manager;
    // How requests reach their servers; absent: the settings, read anew for each task.
    std::optional<http::ProxySettings> proxy;
    // The limit all tasks share (0: none); absent: the settings' "speed_limit_kbps".
    std::optional<std::uint64_t> speed_limit_bytes_per_second;
    // Where tasks outlive the process; none: they live in memory only (tests, benchmarks).
    std::shared_ptr<TaskStore> store;
    // Where a durable task's secrets go (cookies, authorization values); none: memory only.
    std::shared_ptr<SecretVault> vault;
    // Which program's tasks these are ("window", "cli"): each lists and touches only its own.
    std::string owner = "window";
};

struct TaskSideEntries {
    bool callbacks = false;
    bool downloader = false;
    bool thread = false;
    bool cancel_event = false;
    bool any() const { return callbacks || downloader || thread || cancel_event; }
};

class DownloadTaskManager {
public:
    explicit DownloadTaskManager(TaskManagerOptions options = {});
    // Cancels the runs still going and waits for every thread this manager
    // started. The process-wide instance is never destroyed, so exit never
    // waits here; only locally owned managers (tests, benchmarks) are.
    ~DownloadTaskManager();
    DownloadTaskManager(const DownloadTaskManager&) = delete;
    DownloadTaskManager& operator=(const DownloadTaskManager&) = delete;

    void cleanup_stale_temp_dirs();

    // Returns the new task's name; the task waits until start_task.
    std::string create_task(const std::string& m3u8_url, const std::string& filename,
                            const std::optional<std::string>& site_referer = std::nullopt,
                            const std::optional<std::string>& page_url = std::nullopt,
                            const TaskOptions& task_options = {});
    std::optional<TaskInfo> get_task(const std::string& task_name) const;
    std::vector<TaskInfo> get_all_tasks() const; // creation order
    void register_callback(const std::string& task_name, TaskCallback callback);

    // Starts the task's worker, or leaves it WAITING when the limit is reached
    // (true in both cases). False for an unknown task and for one that already
    // has a worker or has left WAITING: a task never runs twice.
    bool start_task(const std::string& task_name);
    // Starts WAITING tasks in creation order while fewer than the limit are
    // PARSING or DOWNLOADING (for the owner's regular tick).
    void start_waiting_tasks(const std::vector<TaskInfo>& tasks);
    bool cancel_task(const std::string& task_name);
    bool delete_task(const std::string& task_name);
    // Ends a live recording and keeps it: following stops, the merge is
    // finalised and the task ends COMPLETED with what was recorded. False
    // (and nothing happens) for a task that is not recording.
    bool stop_and_keep(const std::string& task_name);
    // Waits until the task's worker has ended (its file is in place), at most
    // `timeout`; true when it has. For quitting after stop_and_keep.
    bool wait_for_worker(const std::string& task_name, std::chrono::milliseconds timeout);

    // The limit all running tasks share from now on, in bytes per second
    // (0: none); their transfers under way follow it at once.
    void set_speed_limit(std::uint64_t bytes_per_second);

    // --- Durable tasks. Without a store they act on the registry alone.
    // Brings this owner's tasks back from the store in creation order and
    // returns their names: finished ones as history, paused and waiting ones
    // as they were, interrupted downloads WAITING (resumed by the tick) when
    // `resume_unfinished`, else PAUSED; an interrupted recording is finalised
    // and FAILED naming what was kept.
    std::vector<std::string> restore_tasks(bool resume_unfinished);
    // A waiting or running download (not a recording) stops sending requests,
    // frees its slot and keeps its segments: PAUSED. False for anything else.
    bool pause_task(const std::string& task_name);
    // A PAUSED task goes back to WAITING; its next run fetches only what is missing.
    bool resume_task(const std::string& task_name);
    void pause_all();
    void resume_all();
    // Forgets a finished task (its record; never its file). False for others.
    bool remove_from_list(const std::string& task_name);
    // Forgets every finished task; returns how many.
    std::size_t clear_finished();
    // A finished task's inputs as a new run that reuses what the old one left
    // (its segments, when still there); returns the task to start.
    std::optional<std::string> download_again(const std::string& task_name);
    // A new recording of a finished recording's address, after a logged gap.
    std::optional<std::string> continue_recording(const std::string& task_name);
    // This owner's unfinished task for the address and output file, if any
    // (larkspan-dl continues it).
    std::optional<std::string> find_unfinished(const std::string& m3u8_url,
                                               const std::filesystem::path& output_file) const;

    // The folder that holds the temporary folders of durable tasks, inside the download folder.
    static std::filesystem::path partial_root(const std::filesystem::path& download_dir);

    // Which side entries exist for the name (they outlive the record only by mistake).
    TaskSideEntries side_entries(const std::string& task_name) const;

    // Applies `change` to the task's record under task_lock, then notifies the
    // task's callbacks. `change` must not call back into the manager. False
    // when no such task is registered.
    bool update_task(const std::string& task_name, const std::function<void(TaskInfo&)>& change);

    // --- Internal operations; public for the pipeline's threads, benchmarks and tests.
    // The registered record itself, to read once no thread of the manager can
    // write it any more (after a cancel, when the manager is gone); every
    // other read takes a copy (get_task) and every write goes through update_task.
    std::shared_ptr<const TaskInfo> _registered_task(const std::string& task_name) const
    {
        return find_task(task_name);
    }
    void _notify_callbacks(const std::string& task_name);
    void _cleanup_task_temp_dir(const TaskInfo& task);
    void _execute_task(const std::string& task_name);
    // Trims the text; empty text adds nothing. Takes task_lock: the caller must not hold it.
    void _append_detail_line(TaskInfo& task, const std::optional<std::string>& text, bool overwrite = false);
    // Exactly max_length characters (code points) when the URL is longer.
    static std::string _shorten_segment_url(const std::string& url, std::size_t max_length = 40);
    // `request_base`: how the run's requests are made (its time-outs are the keep-alive's own).
    std::pair<std::shared_ptr<TaskEvent>, TaskThread>
    _start_m3u8_keepalive_worker(const std::string& task_name, const std::string& m3u8_url,
                                 std::function<std::size_t()> get_downloaded_count,
                                 std::shared_ptr<TaskEvent> cancel_event, const std::optional<std::string>& page_url,
                                 http::RequestOptions request_base = {});
    // How the task's requests are made: its headers, the proxy, the shared limit.
    http::RequestOptions _request_base(const TaskInfo& task, std::function<bool()> abort_if) const;
    void _generate_concat_file(const std::filesystem::path& segment_dir, const std::filesystem::path& list_file,
                               const std::vector<std::filesystem::path>& segment_paths);
    // The bodies of the run's progress and speed reporters; a task no longer
    // registered (cancelled) is left alone.
    void _report_segment_progress(const std::string& task_name, std::size_t done, std::size_t total,
                                  const std::string& segment_url);
    void _report_speed(const std::string& task_name, double bytes_per_second);

private:
    friend class TaskRun;

    std::shared_ptr<TaskInfo> find_task(const std::string& task_name) const;
    // What reaches a task's run (its cancel event, downloader and signal); empty when none runs.
    struct RunHandles {
        std::shared_ptr<TaskEvent> cancel_event;
        std::shared_ptr<SegmentDownloader> downloader;
        std::shared_ptr<RunSignal> signal;
    };
    RunHandles run_handles_locked(const std::string& task_name) const;

    // durable_records.cpp: the store behind the registry.
    bool durable() const { return options_.store != nullptr; }
    // Writes the task's record: at once when its state changed (or `now`),
    // else at most once a second.
    void save_record(const std::string& task_name, bool now = false);
    // The record, the plan and the secrets go; call after the registry has let the task go.
    void forget_record(const std::string& task_name);
    void save_secrets(const TaskInfo& task);
    TaskSecrets load_secrets(const std::string& task_name, const std::vector<std::string>& names,
                             std::vector<std::string>& missing);
    std::string secret_key(const std::string& task_name, const std::string& name) const;
    // A stored task back in the registry, as restore_tasks wants it.
    std::string restore_one(const StoredTask& stored, bool resume_unfinished);
    void interrupted_recording(TaskInfo& task);
    // cleanup_stale_temp_dirs with a store: only folders nobody owns, older than a day.
    void sweep_partial_folders(const std::filesystem::path& download_dir);
    // A new task with the inputs of `old`; its first run starts from nothing.
    std::string create_like(const TaskInfo& old);
    std::size_t running_count_locked() const;
    void drop_side_entries_locked(const std::string& task_name);
    void append_line_locked(TaskInfo& task, const std::string& text, bool overwrite);
    std::filesystem::path claim_output_file(TaskInfo& task);
    // The name the task's file will have, promised to it from the start of
    // its download (kept in planned_output_file) until its run ends.
    void reserve_output_file(TaskInfo& task);
    void release_output_reservation(const std::string& task_name);
    void release_output_claim(const std::filesystem::path& output_file);
    void keepalive_loop(const std::string& task_name, const std::string& m3u8_url,
                        const std::function<std::size_t()>& get_downloaded_count, const TaskEvent& stop_event,
                        const TaskEvent& cancel_event, const std::optional<std::string>& page_url,
                        const http::RequestOptions& request_base);
    void keepalive_request(const std::string& task_name, const std::string& url, bool is_playlist,
                           std::size_t current_count, const http::RequestOptions& request_base);
    // A thread counted among this manager's live threads; start it with start_thread.
    TaskThread make_thread(std::string name, std::function<void()> body);
    bool start_thread(TaskThread& thread);

    std::shared_ptr<spdlog::logger> log_;
    const TaskManagerOptions options_;

    InsertionOrderedMap<std::shared_ptr<TaskInfo>> tasks;
    mutable std::mutex task_lock;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<TaskCallback>>> task_callbacks;
    std::shared_ptr<FFmpegManager> ffmpeg_manager;
    // The one speed limit of every task's requests.
    std::shared_ptr<http::RateLimiter> rate_limiter_;
    std::unordered_map<std::string, std::shared_ptr<SegmentDownloader>> segment_downloaders;
    std::unordered_map<std::string, TaskThread> task_threads;
    std::unordered_map<std::string, std::shared_ptr<TaskEvent>> task_cancel_events;
    // Wakes a running task's worker (a cancel, a request to stop and keep).
    std::unordered_map<std::string, std::shared_ptr<RunSignal>> task_signals_;

    // Guards what the store was last told of each task.
    std::mutex saved_mutex_;
    std::unordered_map<std::string, std::pair<TaskStatus, std::chrono::steady_clock::time_point>> saved_;

    // Serializes choosing and claiming output names, so two merges never share a file.
    std::mutex output_claim_lock_;
    OutputReservations output_reservations_; // guarded by output_claim_lock_

    // Threads started by this manager that have not ended yet.
    std::mutex live_threads_mutex_;
    std::condition_variable live_threads_changed_;
    std::size_t live_threads_ = 0;
};

// Creates the process-wide manager on the first call (start-up, primary
// instance only) and returns it; it is never destroyed, so threads still
// running at exit never meet a destroyed manager.
DownloadTaskManager& create_task_manager(TaskManagerOptions options = {});
// The process-wide manager; throws std::logic_error before create_task_manager().
DownloadTaskManager& task_manager();
bool task_manager_exists();

} // namespace larkspan
