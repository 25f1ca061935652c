#pragma once
// Where the engine's callbacks (on its threads) leave the tasks' records for
// the main thread: every change of state in order, and each task's latest
// record. Posting is short and never blocks on the reader.
#include "task_manager/task_info.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace larkspan::cli {

class TaskMailbox {
public:
    void post(const TaskInfo& task);
    // Wakes the reader at once (a signal arrived).
    void poke();

    struct Mail {
        std::vector<TaskInfo> state_changes; // in order
        std::vector<TaskInfo> latest;        // one per task that changed
    };
    // Waits until something is posted or poked, at most `timeout`.
    Mail take(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    bool poked_ = false;
    std::map<std::string, TaskStatus> last_status_;
    std::deque<TaskInfo> state_changes_;
    std::map<std::string, TaskInfo> latest_;
};

} // namespace larkspan::cli
