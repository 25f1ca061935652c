#include "task_manager/task_info.h"

namespace larkspan {

std::string_view task_status_value(TaskStatus status)
{
    switch (status) {
    case TaskStatus::WAITING:
        return "waiting";
    case TaskStatus::PARSING:
        return "parsing";
    case TaskStatus::DOWNLOADING:
        return "downloading";
    case TaskStatus::MERGING:
        return "merging";
    case TaskStatus::COMPLETED:
        return "completed";
    case TaskStatus::FAILED:
        return "failed";
    case TaskStatus::PAUSED:
        return "paused";
    case TaskStatus::CANCELLED:
        return "cancelled";
    }
    return "";
}

bool is_finished_status(TaskStatus status)
{
    return status == TaskStatus::COMPLETED || status == TaskStatus::FAILED || status == TaskStatus::CANCELLED;
}

bool is_running_status(TaskStatus status)
{
    return status == TaskStatus::PARSING || status == TaskStatus::DOWNLOADING;
}

} // namespace larkspan
