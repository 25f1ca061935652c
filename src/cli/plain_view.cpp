#include "cli/plain_view.h"

#include "cli/progress_text.h"
#include "logger/log_line_text.h"

namespace larkspan::cli {

PlainView::PlainView(SecretFilter filter, std::FILE* out, std::FILE* err, bool quiet)
    : filter_(std::move(filter)), out_(out), err_(err), quiet_(quiet)
{
}

void PlainView::line(std::FILE* to, const std::string& text)
{
    const std::string shown = escape_control_characters(filter_.apply(text));
    write_text(to, shown + "\n");
}

void PlainView::state_changed(const TaskInfo& task)
{
    if (!quiet_ && !is_finished_status(task.status))
        line(out_, "[" + task.save_filename + "] " + std::string(task_status_value(task.status)));
}

void PlainView::print_log_lines(const TaskInfo& task, bool including_last)
{
    // The last line may still be replaced (a progress line); it is final
    // once another follows.
    std::size_t& shown = lines_shown_[task.task_name];
    const std::size_t size = task.detail_lines.size();
    const std::size_t final_count = including_last || size == 0 ? size : size - 1;
    for (; shown < final_count; ++shown)
        line(out_, "[" + task.save_filename + "] " + task.detail_lines[shown]);
}

void PlainView::progressed(const TaskInfo& task)
{
    if (!quiet_)
        print_log_lines(task, false);
}

void PlainView::finished(const TaskInfo& task)
{
    if (!quiet_)
        print_log_lines(task, true);
    if (task.status == TaskStatus::FAILED)
        line(err_, final_line(task));
    else if (!quiet_)
        line(out_, final_line(task));
}

void PlainView::continuing(const TaskInfo& task, std::size_t, std::size_t, const std::string& text)
{
    // The earlier run's log was shown by that run.
    lines_shown_[task.task_name] = task.detail_lines.size();
    if (!quiet_)
        line(out_, "[" + task.save_filename + "] " + text);
}

void PlainView::message(const std::string& text, bool error)
{
    if (error || !quiet_)
        line(error ? err_ : out_, text);
}

} // namespace larkspan::cli
