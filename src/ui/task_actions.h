#pragma once
// What the user may do with a task, decided from its record alone: the
// context menu's entries top to bottom, and the one action its card offers.
// Entries are catalogue keys; the window carries them out.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <string>
#include <vector>

namespace larkspan {

struct MenuEntry {
    const char* key;
    bool enabled = true;
    bool operator==(const MenuEntry& other) const;
};

// What the menu needs to know beyond the record (both ask the disk).
struct TaskFiles {
    bool temp_dir_exists = false;
    bool output_missing = false; // completed, and its file moved or deleted
};

// A download that may be paused: waiting or running, never a recording.
bool can_pause(const TaskInfo& task);
// A recording that ended without being stopped (interrupted or failed): it
// can be continued into a new run.
bool can_continue_recording(const TaskInfo& task);
// COMPLETED whose written file is no longer there (asks the disk).
bool output_missing(const TaskInfo& task);

std::vector<MenuEntry> menu_entries(const TaskInfo& task, const TaskFiles& files);
// "pause", "resume", "stop_recording", or null when the card offers nothing.
const char* card_action(const TaskInfo& task);

} // namespace larkspan
