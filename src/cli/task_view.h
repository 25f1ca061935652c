#pragma once
// How the tool shows its tasks: an updating block on a terminal, plain log
// lines on a pipe or file, JSON events with --json. All calls come from the
// main thread, with copies of the tasks' records.
#include "cli/secret_filter.h"
#include "task_manager/task_info.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace larkspan::cli {

class TaskView {
public:
    virtual ~TaskView() = default;
    // Every change of a task's state, in order.
    virtual void state_changed(const TaskInfo& task) = 0;
    // The task's latest record, a few times a second while it runs.
    virtual void progressed(const TaskInfo& task) = 0;
    // The run is over and its file in place (or not, when it failed).
    virtual void finished(const TaskInfo& task) = 0;
    // Called between mails, several times a second: what was held back may
    // be shown now.
    virtual void idle() {}
    // A message of the tool itself; errors go to standard error.
    virtual void message(const std::string& text, bool error) = 0;
    // The task continues what an earlier run left: `done` of `total`
    // segments are here already (`text` says so).
    virtual void continuing(const TaskInfo& task, std::size_t done, std::size_t total, const std::string& text)
    {
        (void)done, (void)total;
        message("[" + task.save_filename + "] " + text, false);
    }
};

enum class ViewKind { Terminal, Plain, Json, Quiet };

// Writes `text` and flushes, unless the stream failed before: its reader has
// gone (a closed pipe or terminal), and the run goes on without that output.
void write_text(std::FILE* stream, const std::string& text);

// The view writes to `out` (standard output), errors to `err`.
std::unique_ptr<TaskView> make_task_view(ViewKind kind, SecretFilter filter, std::FILE* out, std::FILE* err);

} // namespace larkspan::cli
