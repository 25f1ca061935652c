#include "task_manager/detail_lines.h"
#include "task_manager/shared_list.h"
#include "task_manager/task_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace larkspan {
namespace {

TEST(TaskModel, NewRecordHasTheDefaults)
{
    const TaskInfo task;
    EXPECT_EQ(task.status, TaskStatus::WAITING);
    EXPECT_EQ(task.progress, 0.0);
    EXPECT_EQ(task.speed, 0.0);
    EXPECT_TRUE(task.temp_dir.empty());
    EXPECT_TRUE(task.output_file.empty());
    EXPECT_TRUE(task.segments.empty());
    EXPECT_TRUE(task.segment_files.empty());
    EXPECT_TRUE(task.detail_lines.empty());
    EXPECT_FALSE(task.site_referer.has_value());
    EXPECT_FALSE(task.page_url.has_value());
}

TEST(TaskModel, StatusValues)
{
    const std::vector<std::pair<TaskStatus, std::string>> table = {
        {TaskStatus::WAITING, "waiting"},         {TaskStatus::PARSING, "parsing"},
        {TaskStatus::DOWNLOADING, "downloading"}, {TaskStatus::MERGING, "merging"},
        {TaskStatus::COMPLETED, "completed"},     {TaskStatus::FAILED, "failed"},
        {TaskStatus::CANCELLED, "cancelled"},
    };
    for (const auto& [status, value] : table)
        EXPECT_EQ(task_status_value(status), value);
    EXPECT_TRUE(is_finished_status(TaskStatus::FAILED));
    EXPECT_FALSE(is_finished_status(TaskStatus::MERGING));
}

TEST(DetailLines, AppendsAndOverwritesTheLastLine)
{
    DetailLines lines;
    lines.append("merging", true); // overwrite on an empty list adds
    EXPECT_EQ(lines, (std::vector<std::string>{"merging"}));
    lines.append("a");
    lines.append("b");
    lines.append("b.", true);
    lines.append("b..", true);
    EXPECT_EQ(lines, (std::vector<std::string>{"merging", "a", "b.."}));
    EXPECT_EQ(lines.back(), "b..");
    EXPECT_EQ(lines.lines_from(1), (std::vector<std::string>{"a", "b.."}));
    EXPECT_TRUE(lines.lines_from(3).empty());
    EXPECT_TRUE(lines.lines_from(10).empty());
}

TEST(DetailLines, CopyNeverChangesAfterItWasTaken)
{
    DetailLines original;
    for (int i = 0; i < 1000; ++i)
        original.append("line " + std::to_string(i));
    const DetailLines copy = original;
    original.append("replaced", true);
    for (int i = 0; i < 500; ++i)
        original.append("more " + std::to_string(i));

    ASSERT_EQ(copy.size(), 1000u);
    EXPECT_EQ(copy[0], "line 0");
    EXPECT_EQ(copy[998], "line 998");
    EXPECT_EQ(copy.back(), "line 999");
    EXPECT_EQ(original.size(), 1500u);
    EXPECT_EQ(original[999], "replaced");
    EXPECT_EQ(original[1499], "more 499");
}

// A line replaced in place (a segment's retry line) changes only that line,
// only in the copy written, and says which lines were replaced.
TEST(DetailLines, ReplacingALineInPlaceLeavesCopiesAlone)
{
    DetailLines lines{"one", "retry 1", "three"};
    const DetailLines before = lines;
    lines.replace(1, "retry 2");
    lines.replace(2, "three again"); // the last line
    lines.replace(7, "nowhere");     // beyond the end: nothing
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "retry 2", "three again"}));
    EXPECT_EQ(before, (std::vector<std::string>{"one", "retry 1", "three"}));
    ASSERT_TRUE(lines.replaced());
    EXPECT_EQ(lines.replaced()->size(), 1u);
    EXPECT_FALSE(before.replaced());
    lines.append("four");
    lines.replace(2, "three once more");
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "retry 2", "three once more", "four"}));
}

TEST(DetailLines, TwoCopiesWrittenApartBranch)
{
    DetailLines a{"one", "two"};
    DetailLines b = a;
    a.append("a3");
    b.append("b3");
    b.append("b4");
    a.append("a4");
    EXPECT_EQ(a, (std::vector<std::string>{"one", "two", "a3", "a4"}));
    EXPECT_EQ(b, (std::vector<std::string>{"one", "two", "b3", "b4"}));
}

TEST(DetailLines, LinesOfAnyLengthKeepTheirTextAcrossBlocksAndBranches)
{
    // Short lines fill several blocks of packed text; a line longer than a
    // block sits between them; a branch copies all of it.
    std::vector<std::string> expected;
    DetailLines lines;
    for (int i = 0; i < 3000; ++i) {
        std::string line = i == 1500 ? std::string(100 * 1024, 'x') : std::string(40, 'a' + i % 26);
        line += std::to_string(i);
        lines.append(line);
        expected.push_back(std::move(line));
    }
    const DetailLines copy = lines;
    lines.append("tail");
    DetailLines branch = copy;
    branch.append("other");
    expected.push_back("other");
    EXPECT_EQ(branch, expected);
    expected.back() = "tail";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(lines.view(1500).size(), 100u * 1024 + 4);
    EXPECT_EQ(lines.view(2999), expected[2999]);
}

TEST(DetailLines, ReaderOnAnotherThreadSeesAStableCopy)
{
    DetailLines writer;
    for (int i = 0; i < 100; ++i)
        writer.append(std::to_string(i));
    const DetailLines snapshot = writer;
    std::thread appender([&writer] {
        for (int i = 100; i < 20000; ++i)
            writer.append(std::to_string(i));
    });
    std::size_t checked = 0;
    for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < snapshot.size(); ++i)
            checked += snapshot[i] == std::to_string(i) ? 1 : 0;
    }
    appender.join();
    EXPECT_EQ(checked, 50u * 100u);
    EXPECT_EQ(writer.size(), 20000u);
    EXPECT_EQ(writer[12345], "12345");
}

TEST(SharedList, CopiesShareOneImmutableList)
{
    const SharedList<int> list(std::vector<int>{1, 2, 3});
    const SharedList<int> copy = list;
    EXPECT_TRUE(copy.shares_storage_with(list));
    EXPECT_EQ(copy.to_vector(), (std::vector<int>{1, 2, 3}));
    const SharedList<int> empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty.vector().empty());
}

} // namespace
} // namespace larkspan
