#pragma once
// What closing the main window has to settle, from the task records: which
// downloads would be cancelled, which recordings could be stopped and kept,
// and which recordings are already being finalised (they are waited for).
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <string>
#include <vector>

namespace larkspan {

// A live stream being recorded: it can be stopped and kept.
bool is_recording(const TaskInfo& task);
// A recording whose file is being finished (stopped, or at its limit).
bool is_finalising_recording(const TaskInfo& task);

struct ClosePlan {
    std::vector<std::string> downloads;  // parsing or downloading, not recording
    std::vector<std::string> recordings; // recording now
    std::vector<std::string> finalising; // recordings already finishing their file

    // Whether closing needs the user's answer.
    bool needs_question() const { return !downloads.empty() || !recordings.empty(); }
};

// In registry order.
ClosePlan close_plan(const std::vector<TaskInfo>& tasks);

} // namespace larkspan
