/*
 * Sorts tasks into the lists of a ClosePlan; the live tests run before the general status test, so
 * a stream being recorded is never listed as a plain download, and a task that matches no test is
 * left out.
 */
#include "ui/close_plan.h"

namespace larkspan {

bool is_recording(const TaskInfo& task)
{
    return task.live && task.status == TaskStatus::DOWNLOADING;
}

bool is_finalising_recording(const TaskInfo& task)
{
    return task.live && task.status == TaskStatus::MERGING;
}

ClosePlan close_plan(const std::vector<TaskInfo>& tasks)
{
    ClosePlan plan;
    for (const auto& task : tasks) {
        if (is_recording(task)) {
            plan.recordings.push_back(task.task_name);
        } else if (is_finalising_recording(task)) {
            plan.finalising.push_back(task.task_name);
        } else if (is_running_status(task.status)) {
            plan.downloads.push_back(task.task_name);
        }
    }
    return plan;
}

} // namespace larkspan
