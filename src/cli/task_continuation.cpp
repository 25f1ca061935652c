#include "cli/task_continuation.h"

#include "cli/task_view.h"
#include "task_manager/download_task_manager.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"

#include <algorithm>

namespace larkspan::cli {

namespace {

std::string without_query(const std::string& uri)
{
    return uri.substr(0, uri.find_first_of("?#"));
}

bool same_addresses(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return without_query(x) == without_query(y); });
}

} // namespace

bool same_tracks(const std::optional<PresentationChoice>& wanted, const std::optional<PresentationChoice>& earlier)
{
    if (!wanted || !earlier)
        return !wanted && !earlier;
    return without_query(wanted->variant_uri) == without_query(earlier->variant_uri) &&
           same_addresses(wanted->audio_uris, earlier->audio_uris) &&
           same_addresses(wanted->subtitle_uris, earlier->subtitle_uris) &&
           wanted->also_save_srt == earlier->also_save_srt;
}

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
    const auto earlier = manager_.find_unfinished(job.url, intended_output(job, download_dir));
    const auto task = earlier ? manager_.get_task(*earlier) : std::nullopt;
    if (!task)
        return manager_.create_task(job.url, job.filename, job.referer, job.page_url, job.options);
    if (!task->temp_dir.empty() && FolderLock::held_by_another(task->temp_dir)) {
        view.message("Failed " + job.url + ": another larkspan-dl is downloading it into the same file", true);
        return std::nullopt;
    }
    const bool other_tracks = !same_tracks(job.options.choice, task->choice);
    if (continue_unfinished_ && !other_tracks &&
        (task->status == TaskStatus::WAITING || manager_.resume_task(task->task_name))) {
        refresh(task->task_name, job);
        const ContinuedTask here = what_is_here(task->task_name);
        view.continuing(*task, here.segments_done, here.segments_total, continuing_text(here));
        return task->task_name;
    }
    if (continue_unfinished_ && other_tracks)
        view.message("[" + job.filename + "] Starting afresh: the unfinished download into this file has other tracks",
                     false);
    manager_.delete_task(task->task_name); // its record and its folder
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
