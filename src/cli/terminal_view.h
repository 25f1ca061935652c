#pragma once
// On a terminal: one updating line per task (percent or "● REC 02:14", size
// done and estimated, speed, time left), redrawn in place; a task's line
// becomes its final line when it ends.
#include "cli/task_view.h"

#include <chrono>
#include <map>
#include <vector>

namespace larkspan::cli {

class TerminalView final : public TaskView {
public:
    TerminalView(SecretFilter filter, std::FILE* out, std::FILE* err);
    void state_changed(const TaskInfo& task) override;
    void progressed(const TaskInfo& task) override;
    void finished(const TaskInfo& task) override;
    void message(const std::string& text, bool error) override;
    void idle() override;

private:
    void set_line(const TaskInfo& task, std::string text);
    void redraw();
    std::size_t width() const;
    // Whether the stream goes to a terminal too (standard error usually does).
    static bool shares_the_terminal(std::FILE* stream);

    SecretFilter filter_;
    std::FILE* out_;
    std::FILE* err_;
    std::vector<std::string> order_; // task names, first seen first
    std::map<std::string, std::string> lines_;
    std::size_t drawn_ = 0; // lines of the block on the screen
    std::chrono::steady_clock::time_point last_draw_{};
    bool stale_ = false; // a line changed since the block was drawn
};

} // namespace larkspan::cli
