#include "cli/task_continuation.h"

#include "cli/task_view.h"
#include "task_manager/download_task_manager.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"
#include "utils/helper.h"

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
    const auto task = earlier_task(job, download_dir);
    if ((!task && running_elsewhere(job, download_dir)) ||
        (task && !task->temp_dir.empty() && FolderLock::held_by_another(task->temp_dir))) {
        view.message("Failed " + job.url + ": another larkspan-dl is downloading it into the same file", true);
        return std::nullopt;
    }
    if (!task)
        return manager_.create_task(job.url, job.filename, job.referer, job.page_url, job.options);
    const bool other_tracks = !same_tracks(job.options.choice, task->choice);
    if (continue_unfinished_ && !other_tracks) {
        if (const auto name = continued(*task)) {
            refresh(*name, job);
            const ContinuedTask here = what_is_here(*name);
            view.continuing(manager_.get_task(*name).value_or(*task), here.segments_done, here.segments_total,
                            continuing_text(here));
            return name;
        }
    }
    if (continue_unfinished_ && other_tracks)
        view.message("[" + job.filename + "] Starting afresh: the unfinished download into this file has other tracks",
                     false);
    manager_.delete_task(task->task_name); // its record and its folder
    return manager_.create_task(job.url, job.filename, job.referer, job.page_url, job.options);
}

std::optional<TaskInfo> TaskContinuation::earlier_task(const DownloadJob& job,
                                                       const std::filesystem::path& download_dir) const
{
    const std::filesystem::path output = intended_output(job, download_dir);
    if (const auto unfinished = manager_.find_unfinished(job.url, output))
        return manager_.get_task(*unfinished);
    // A download that failed keeps its segments; the latest one for this
    // file is continued as an unfinished one is.
    std::optional<TaskInfo> failed;
    std::error_code ec;
    for (auto& task : manager_.get_all_tasks()) {
        if (task.status == TaskStatus::FAILED && !task.live && task.m3u8_url == job.url &&
            (download_dir / std::filesystem::path(task.save_filename + ".mp4")) == output && !task.temp_dir.empty() &&
            std::filesystem::is_directory(task.temp_dir, ec))
            failed = std::move(task);
    }
    return failed;
}

// The store's task for this address and file that another larkspan-dl runs
// (the engine does not bring such a task back into ours).
bool TaskContinuation::running_elsewhere(const DownloadJob& job, const std::filesystem::path& download_dir) const
{
    const std::filesystem::path output = intended_output(job, download_dir);
    for (const StoredTask& task : store_.tasks()) {
        if (task.owner == "cli" && task.m3u8_url == job.url && !task.temp_dir.empty() &&
            download_dir / path_from_utf8(task.save_filename + ".mp4") == output &&
            FolderLock::held_by_another(path_from_utf8(task.temp_dir)))
            return true;
    }
    return false;
}

std::optional<std::string> TaskContinuation::continued(const TaskInfo& task)
{
    if (task.status == TaskStatus::FAILED)
        return manager_.download_again(task.task_name); // takes over its folder and plan
    if (task.status == TaskStatus::WAITING || manager_.resume_task(task.task_name))
        return task.task_name;
    return std::nullopt;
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
