#include "cli/task_continuation.h"

#include "cli/task_view.h"
#include "task_manager/download_task_manager.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"

#include <algorithm>

namespace larkspan::cli {

std::string continuing_text(const ContinuedTask& continued)
{
    if (continued.segments_total == 0)
        return "Continuing: no segment downloaded yet";
    return "Continuing: " + std::to_string(continued.segments_done) + " of " +
           std::to_string(continued.segments_total) + " segments already here";
}

std::filesystem::path intended_output(const DownloadJob& job, const std::filesystem::path& download_dir)
{
    return download_dir / std::filesystem::path(job.filename + ".mp4");
}

TaskContinuation::TaskContinuation(DownloadTaskManager& manager, const TaskStore& store, bool continue_unfinished)
    : manager_(manager), store_(store), continue_unfinished_(continue_unfinished)
{
}

std::optional<std::string> TaskContinuation::task_for(const DownloadJob& job, const std::filesystem::path& download_dir,
                                                      TaskView& view)
{
    if (const auto earlier = manager_.find_unfinished(job.url, intended_output(job, download_dir))) {
        if (const auto task = manager_.get_task(*earlier);
            task && !task->temp_dir.empty() && FolderLock::held_by_another(task->temp_dir)) {
            view.message("Failed " + job.url + ": another larkspan-dl is downloading it into the same file", true);
            return std::nullopt;
        }
        if (!continue_unfinished_) {
            manager_.delete_task(*earlier); // its record and its folder
        } else if (const auto task = manager_.get_task(*earlier);
                   task && (task->status == TaskStatus::WAITING || manager_.resume_task(*earlier))) {
            refresh(*earlier, job);
            const ContinuedTask here = what_is_here(*earlier);
            view.continuing(*task, here.segments_done, here.segments_total, continuing_text(here));
            return *earlier;
        }
    }
    return manager_.create_task(job.url, job.filename, job.referer, job.page_url, job.options);
}

ContinuedTask TaskContinuation::what_is_here(const std::string& task_name) const
{
    const auto plan = store_.plan(task_name);
    ContinuedTask here;
    here.segments_total = plan.size();
    here.segments_done =
        static_cast<std::size_t>(std::count_if(plan.begin(), plan.end(), [](const auto& s) { return s.done; }));
    return here;
}

void TaskContinuation::refresh(const std::string& task_name, const DownloadJob& job)
{
    // This command's request values hold, as for a new task: cookies and
    // tokens of the earlier run may have expired, or not come back at all.
    // A command without them keeps what the earlier run brought back.
    if (!job.options.request_context && !job.referer)
        return;
    manager_.update_task(task_name, [&job](TaskInfo& task) {
        if (job.options.request_context) {
            task.request_context = job.options.request_context;
            task.missing_secrets.clear();
        }
        if (job.referer) {
            task.site_referer = job.referer;
            task.page_url = job.page_url;
        }
    });
}

} // namespace larkspan::cli
