#pragma once
// Which task a job of the command line runs: the unfinished task an earlier
// run of the same address into the same file left, or the segments of one
// that failed there (continued, so only what is missing is fetched), or a
// new one. With continuing off, that earlier
// task is removed with its folder first and everything is fetched again.
// An earlier task for other tracks is not continued (its segments are of
// another picture or sound): it is removed and the job starts afresh. One
// that another larkspan-dl is running right now is neither continued nor
// removed: the job is refused.
#include "cli/download_job.h"
#include "task_manager/task_info.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan {
class DownloadTaskManager;
class TaskStore;
} // namespace larkspan

namespace larkspan::cli {

class TaskView;

// What an earlier run left of a continued task.
struct ContinuedTask {
    std::size_t segments_done = 0;
    std::size_t segments_total = 0; // 0: the earlier run had not planned its segments yet
};

// Whether a command's choice of tracks is the one an earlier run was given:
// the same addresses but for their queries (signed addresses change between
// runs), and the same wish for .srt files. None on both sides is the same.
bool same_tracks(const std::optional<PresentationChoice>& wanted, const std::optional<PresentationChoice>& earlier);

// "Continuing: N of M segments already here".
std::string continuing_text(const ContinuedTask& continued);

// Where the job's file goes: the download folder and its name.
std::filesystem::path intended_output(const DownloadJob& job, const std::filesystem::path& download_dir);

class TaskContinuation {
public:
    // `store` is the manager's own; read here only.
    TaskContinuation(DownloadTaskManager& manager, const TaskStore& store, bool continue_unfinished);
    // The name of the task to start for `job`; a continued one is said on
    // `view`. Nothing (and the reason on `view`) when the job is refused.
    std::optional<std::string> task_for(const DownloadJob& job, const std::filesystem::path& download_dir,
                                        TaskView& view);

private:
    // This tool's unfinished task for the job's address and file, or else
    // the latest that failed there and kept its segments.
    bool running_elsewhere(const DownloadJob& job, const std::filesystem::path& download_dir) const;
    std::optional<TaskInfo> earlier_task(const DownloadJob& job, const std::filesystem::path& download_dir) const;
    // The task that continues `task`; nothing when it cannot be continued.
    std::optional<std::string> continued(const TaskInfo& task);
    ContinuedTask what_is_here(const std::string& task_name) const;
    void refresh(const std::string& task_name, const DownloadJob& job);

    DownloadTaskManager& manager_;
    const TaskStore& store_;
    const bool continue_unfinished_;
};

} // namespace larkspan::cli
