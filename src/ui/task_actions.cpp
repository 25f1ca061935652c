#include "ui/task_actions.h"

#include "ui/close_plan.h"

#include <cstring>
#include <system_error>

namespace larkspan {

bool MenuEntry::operator==(const MenuEntry& other) const
{
    return std::strcmp(key, other.key) == 0 && enabled == other.enabled;
}

namespace {

// Named so that the catalogue check finds the keys.
MenuEntry entry(const char* key, bool enabled = true)
{
    return {key, enabled};
}

} // namespace

bool can_pause(const TaskInfo& task)
{
    return !task.live && (task.status == TaskStatus::WAITING || is_running_status(task.status));
}

bool can_continue_recording(const TaskInfo& task)
{
    return task.live && task.status == TaskStatus::FAILED;
}

bool output_missing(const TaskInfo& task)
{
    if (task.status != TaskStatus::COMPLETED || task.output_file.empty()) {
        return false;
    }
    std::error_code ec;
    return !std::filesystem::exists(task.output_file, ec);
}

std::vector<MenuEntry> menu_entries(const TaskInfo& task, const TaskFiles& files)
{
    switch (task.status) {
    case TaskStatus::WAITING:
        return {entry("pause"), entry("cancel_download")};
    case TaskStatus::PARSING:
    case TaskStatus::DOWNLOADING:
    case TaskStatus::MERGING: {
        std::vector<MenuEntry> entries;
        if (is_recording(task)) {
            entries.push_back(entry("stop_recording"));
        } else if (can_pause(task)) {
            entries.push_back(entry("pause"));
        }
        entries.insert(entries.end(), {entry("cancel_download"), entry("redownload"),
                                       entry("open_temp_folder", files.temp_dir_exists)});
        return entries;
    }
    case TaskStatus::PAUSED:
        return {entry("resume"), entry("cancel_download"), entry("open_temp_folder", files.temp_dir_exists)};
    case TaskStatus::COMPLETED:
        return {entry("play", !files.output_missing), entry("redownload"),
                entry("open_containing_folder", !files.output_missing), entry("remove_from_list")};
    case TaskStatus::FAILED: {
        std::vector<MenuEntry> entries;
        if (can_continue_recording(task)) {
            entries.push_back(entry("continue_recording"));
        }
        entries.insert(entries.end(), {entry("redownload"), entry("remove_from_list"), entry("copy_address"),
                                       entry("copy_error", !task.error_message.empty())});
        return entries;
    }
    case TaskStatus::CANCELLED:
        return {entry("redownload"), entry("remove_from_list"), entry("copy_address")};
    }
    return {};
}

const char* card_action(const TaskInfo& task)
{
    if (is_recording(task)) {
        return "stop_recording";
    }
    if (task.status == TaskStatus::PAUSED) {
        return "resume";
    }
    return can_pause(task) ? "pause" : nullptr;
}

} // namespace larkspan
