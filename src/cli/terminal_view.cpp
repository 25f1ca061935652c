#include "cli/terminal_view.h"

#include "cli/progress_text.h"
#include "logger/log_line_text.h"
#include "utils/utf8_text.h"

#include <algorithm>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace larkspan::cli {

namespace {
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);
}

TerminalView::TerminalView(SecretFilter filter, std::FILE* out, std::FILE* err)
    : filter_(std::move(filter)), out_(out), err_(err)
{
}

std::size_t TerminalView::width() const
{
#if defined(__unix__) || defined(__APPLE__)
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

bool TerminalView::shares_the_terminal(std::FILE* stream)
{
#if defined(__unix__) || defined(__APPLE__)
    return isatty(fileno(stream)) != 0;
#else
    (void)stream;
    return false;
#endif
}

void TerminalView::set_line(const TaskInfo& task, std::string text)
{
    if (!lines_.contains(task.task_name))
        order_.push_back(task.task_name);
    lines_[task.task_name] = std::move(text);
}

void TerminalView::redraw()
{
    // A line as wide as the screen would wrap and move the block.
    const std::size_t room = std::max<std::size_t>(width(), 2) - 1;
    std::string text;
    if (drawn_ > 0)
        text += "\x1b[" + std::to_string(drawn_) + "F";
    for (const auto& name : order_) {
        const std::string shown = escape_control_characters(filter_.apply(lines_[name]));
        text += "\x1b[2K" + utf8_prefix(shown, room) + "\n";
    }
    write_text(out_, text);
    drawn_ = order_.size();
    last_draw_ = std::chrono::steady_clock::now();
    stale_ = false;
}

void TerminalView::state_changed(const TaskInfo& task)
{
    if (is_finished_status(task.status))
        return;
    set_line(task, progress_line(task));
    redraw();
}

void TerminalView::progressed(const TaskInfo& task)
{
    set_line(task, progress_line(task));
    stale_ = true;
    idle();
}

void TerminalView::idle()
{
    // A change that came too soon after a drawing is drawn later, even when
    // nothing follows it (a segment waiting out its retry pause).
    if (stale_ && std::chrono::steady_clock::now() - last_draw_ >= REDRAW_INTERVAL)
        redraw();
}

void TerminalView::finished(const TaskInfo& task)
{
    if (task.status == TaskStatus::FAILED && shares_the_terminal(err_)) {
        // Said once, in full, above the block: a block line is cut to the width.
        std::erase(order_, task.task_name);
        lines_.erase(task.task_name);
        message(final_line(task), true);
        return;
    }
    set_line(task, final_line(task));
    redraw();
    if (task.status == TaskStatus::FAILED) {
        write_text(err_, escape_control_characters(filter_.apply(final_line(task))) + "\n");
    }
}

void TerminalView::message(const std::string& text, bool error)
{
    // Above the block: the block is drawn again below it.
    const std::string shown = escape_control_characters(filter_.apply(text));
    if (drawn_ > 0) {
        // Flushed before a message on the other stream.
        write_text(out_, "\x1b[" + std::to_string(drawn_) + "F\x1b[J");
        drawn_ = 0;
    }
    write_text(error ? err_ : out_, shown + "\n");
    if (!order_.empty())
        redraw();
}

} // namespace larkspan::cli
