// What a terminal shows: the progress line's fields and the block of lines
// that is drawn again in place.
#include "cli/progress_text.h"
#include "cli/terminal_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace larkspan::cli {
namespace {

TaskInfo task_at(TaskStatus status, double progress, std::uint64_t done, std::optional<std::uint64_t> total, bool exact,
                 double speed)
{
    TaskInfo task;
    task.task_name = "t1";
    task.save_filename = "film";
    task.status = status;
    task.progress = progress;
    task.bytes_done = done;
    task.bytes_total_estimate = total;
    task.bytes_total_exact = exact;
    task.speed = speed;
    return task;
}

TEST(TerminalText, ProgressLines)
{
    TaskInfo live = task_at(TaskStatus::DOWNLOADING, 0, 3 << 20, std::nullopt, false, 1 << 20);
    live.live = true;
    live.recorded_seconds = 134;
    const std::vector<std::pair<TaskInfo, std::string>> cases = {
        {task_at(TaskStatus::PARSING, 0, 0, std::nullopt, false, 0), "  0%  0 B  parsing  film"},
        {task_at(TaskStatus::DOWNLOADING, 42.7, 1 << 20, 4 << 20, false, 512 << 10),
         " 42%  1.0 MB / ~4.0 MB  512.0 KB/s  ETA 00:06  film"},
        {task_at(TaskStatus::DOWNLOADING, 50, 2 << 20, 4 << 20, true, 0), " 50%  2.0 MB / 4.0 MB  0 B/s  film"},
        {task_at(TaskStatus::MERGING, 99, 4 << 20, 4 << 20, true, 0), " 99%  4.0 MB / 4.0 MB  merging  film"},
        {live, "\u25CF REC 02:14  3.0 MB  1.0 MB/s  film"},
    };
    for (const auto& [task, expected] : cases)
        EXPECT_EQ(progress_line(task), expected);
    EXPECT_EQ(format_clock(3723), "1:02:03");
    EXPECT_EQ(format_size(1023), "1023 B");
    EXPECT_EQ(format_size(5ull << 30), "5.0 GB");
    EXPECT_EQ(format_size(7'578'868), "7.2 MB") << "the figure the window shows for the same bytes";
}

TEST(TerminalText, RetryingSegmentOnTheProgressLine)
{
    TaskInfo task = task_at(TaskStatus::DOWNLOADING, 50, 2 << 20, 4 << 20, true, 0);
    task.retrying_segments = 1;
    task.retry_segment = "seg_004.ts";
    task.retry_cause = "HTTP 404";
    task.retry_attempt = 3;
    task.retry_limit = 10;
    EXPECT_EQ(progress_line(task),
              " 50%  2.0 MB / 4.0 MB  0 B/s  retrying seg_004.ts (HTTP 404, attempt 3/10)  film");
    task.retry_limit = 0; // --retries infinite
    EXPECT_EQ(retry_text(task), "retrying seg_004.ts (HTTP 404, attempt 3)");
    task.retrying_segments = 0; // it came through
    EXPECT_EQ(retry_text(task), std::nullopt);
}

TEST(TerminalText, ShownPathsAreAbsoluteAndNormal)
{
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cases = {
        {"/home/u/./live-cli.mp4", "/home/u/live-cli.mp4"},
        {"/home/u//Downloads/x/../a.mp4", "/home/u/Downloads/a.mp4"},
        {"/home/u/Downloads/.", "/home/u/Downloads"},
        {"/home/u/Downloads/", "/home/u/Downloads"},
        {"./a.mp4", std::filesystem::current_path() / "a.mp4"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(shown_path(given), shown) << given;
}

// A temporary file standing in for a terminal stream; the deleter closes it when the test ends.
struct Captured {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
    std::string text() const
    {
        // C streams need a flush or a reposition between writing and reading, and the rewind makes
        // the read start at the first byte.
        std::fflush(file.get());
        std::rewind(file.get());
        std::string all;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
            all.append(buffer, n);
        return all;
    }
};

TEST(TerminalText, TheBlockIsDrawnAgainInPlaceAndMessagesGoAboveIt)
{
    // The files and the filter are declared before the view, so they are destroyed after it.
    Captured out, err;
    SecretFilter secrets;
    secrets.add("s3cret-token");
    TerminalView view(secrets, out.file.get(), err.file.get());
    TaskInfo first = task_at(TaskStatus::DOWNLOADING, 10, 0, std::nullopt, false, 0);
    TaskInfo second = first;
    second.task_name = "t2";
    // The secret is part of a file name here, to show that progress lines pass through the filter
    // as messages do.
    second.save_filename = "clip-s3cret-token";
    view.state_changed(first);
    view.state_changed(second);
    view.message("note", false);
    first.status = TaskStatus::FAILED;
    first.error_message = "HTTP status 404";
    view.finished(first);

    // ESC[nF moves up n lines, ESC[2K clears a line and ESC[J clears to the end of the screen. The
    // second task moves up 1 and draws two lines. The message moves up 2, clears the block, prints
    // itself and draws both lines again below. The failure takes the place of the first line and
    // stays, so the block shrinks to one line.
    const std::string expected = "\x1b[2K 10%  0 B  0 B/s  film\n"
                                 "\x1b[1F\x1b[2K 10%  0 B  0 B/s  film\n"
                                 "\x1b[2K 10%  0 B  0 B/s  clip-(hidden)\n"
                                 "\x1b[2F\x1b[Jnote\n"
                                 "\x1b[2K 10%  0 B  0 B/s  film\n"
                                 "\x1b[2K 10%  0 B  0 B/s  clip-(hidden)\n"
                                 "\x1b[2F\x1b[2KFailed film: HTTP status 404\n"
                                 "\x1b[2K 10%  0 B  0 B/s  clip-(hidden)\n";
    EXPECT_EQ(out.text(), expected);
    // Standard error here is no terminal: the failure is said there too, for scripts.
    EXPECT_EQ(err.text(), "Failed film: HTTP status 404\n");
}

} // namespace
} // namespace larkspan::cli
