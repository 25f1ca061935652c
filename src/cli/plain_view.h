#pragma once
// Plain lines for a pipe or a file, without control characters: each state
// change, each final line of the running log, and the final line. Quiet
// prints the errors alone.
#include "cli/task_view.h"

#include <map>

namespace larkspan::cli {

class PlainView final : public TaskView {
public:
    PlainView(SecretFilter filter, std::FILE* out, std::FILE* err, bool quiet);
    void state_changed(const TaskInfo& task) override;
    void progressed(const TaskInfo& task) override;
    void finished(const TaskInfo& task) override;
    void message(const std::string& text, bool error) override;
    void continuing(const TaskInfo& task, std::size_t done, std::size_t total, const std::string& text) override;

private:
    void print_log_lines(const TaskInfo& task, bool including_last);
    void line(std::FILE* to, const std::string& text);

    SecretFilter filter_;
    std::FILE* out_;
    std::FILE* err_;
    bool quiet_;
    std::map<std::string, std::size_t> lines_shown_;
};

} // namespace larkspan::cli
