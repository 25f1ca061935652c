// A failed run and a failing callback leave a stack trace on the error
// output, after their one log line.
#include "engine_fixture.h"
#include "utils/stack_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace larkspan::test {
namespace {

std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Lines from the "Stack trace:" heading on; 0 when there is none.
std::size_t trace_lines(const std::string& text)
{
    const auto heading = text.find("Stack trace:");
    return heading == std::string::npos ? 0 : line_count(text.substr(heading));
}

TEST(StackTrace, WritesAHeadingAndTheCallersFrames)
{
    std::ostringstream out;
    write_stack_trace(out);
    EXPECT_TRUE(out.str().starts_with("Stack trace:\n"));
    EXPECT_GT(line_count(out.str()), 2u);
}

class FailureTrace : public EngineTest {};

TEST_F(FailureTrace, AFailingCallbackWritesATrace)
{
    auto manager = make_manager(missing_ffmpeg());
    const std::string name = manager->create_task("http://127.0.0.1:1/a.m3u8", "a");
    manager->register_callback(name, [](const TaskInfo&) { throw std::runtime_error("boom"); });

    ::testing::internal::CaptureStderr();
    manager->_notify_callbacks(name);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log->has_message("回调执行失败: boom"));
    EXPECT_GT(trace_lines(err), 1u) << err;
}

TEST_F(FailureTrace, AFailedRunWritesATrace)
{
    auto manager = make_manager(missing_ffmpeg());
    ::testing::internal::CaptureStderr();
    const std::string failed = manager->create_task("http://127.0.0.1:1/a.m3u8", "a");
    manager->start_task(failed);
    const TaskInfo task = wait_until_finished(*manager, failed);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_GT(trace_lines(err), 1u) << err;
}

} // namespace
} // namespace larkspan::test
