#include "engine_fixture.h"

#include "i18n/i18n.h"
#include "utils/utf8_text.h"

#include <gtest/gtest.h>

namespace larkspan::test {
namespace {

TEST(ShortenSegmentUrl, Table)
{
    const std::string name16 = "segment_00042.ts";
    const std::string url60 = "https://cdn.example.com/" + std::string(20, 'p') + "/" + name16;
    ASSERT_EQ(url60.size(), 61u);
    const std::string url_exact = "https://cdn.example.com/abcdefghijk/x.ts"; // 40 characters
    ASSERT_EQ(url_exact.size(), 40u);
    const std::string long_name = std::string(45, 'n') + ".ts";
    const std::string wide = "https://例え.jp/" + std::string(30, 'a') + "/片段片段.ts";

    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> table = {
        {url60, url60.substr(0, 21) + "..." + name16},
        {url_exact, url_exact},
        {"https://h/" + long_name, "..." + long_name.substr(long_name.size() - 37)},
        {"https://h/" + long_name + "?token=1#frag", "..." + long_name.substr(long_name.size() - 37)},
        {url60 + "/", url60.substr(0, 21) + "..." + name16}, // trailing slash ignored
        {"https://example.com/" + std::string(30, 'q') + "/?a=1", ""},
        // A query or fragment often carries a signed token: never shown.
        {"https://cdn.example.com?query=" + std::string(40, 'z'), "https://cdn.example.com"},
        {"https://h/a.ts?token=s3cret#t=1", "https://h/a.ts"},
        {wide, utf8_prefix(wide, 37 - 7) + "..." + "片段片段.ts"},
    };
    for (const auto& [url, expected] : table) {
        const std::string shortened = DownloadTaskManager::_shorten_segment_url(url);
        if (!expected.empty()) {
            EXPECT_EQ(shortened, expected) << url;
        }
        const std::string shown = url.substr(0, url.find_first_of("?#"));
        EXPECT_EQ(utf8_length(shortened), std::min<std::size_t>(40, utf8_length(shown))) << url;
    }
    // No path at all: the URL's start and "...".
    EXPECT_EQ(DownloadTaskManager::_shorten_segment_url("https://example.com" + std::string(30, 'q')),
              ("https://example.com" + std::string(30, 'q')).substr(0, 37) + "...");
}

using Reporters = EngineTest;

TEST_F(Reporters, AppendDetailLineTrimsAndSkipsBlankText)
{
    auto manager = make_manager(missing_ffmpeg());
    TaskInfo task;
    manager->_append_detail_line(task, "   ");
    manager->_append_detail_line(task, std::nullopt);
    manager->_append_detail_line(task, "\u3000\t");
    EXPECT_TRUE(task.detail_lines.empty());
    manager->_append_detail_line(task, "first", true); // overwrite on an empty list adds
    manager->_append_detail_line(task, "  second \n");
    manager->_append_detail_line(task, "third", true);
    manager->_append_detail_line(task, " ", true); // blank never replaces
    EXPECT_EQ(task.detail_lines, (std::vector<std::string>{"first", "third"}));
}

TEST_F(Reporters, ProgressFollowsTheScaleAndAddsOneLinePerSegment)
{
    auto manager = make_manager(missing_ffmpeg());
    const std::string name = manager->create_task("http://h/a.m3u8", "a");
    TaskRecorder recorder;
    manager->register_callback(name, recorder.callback());

    const std::string url = "https://cdn.example.com/video/stream/segment_00050.ts";
    for (std::size_t done = 1; done <= 50; ++done)
        manager->_report_segment_progress(name, done, 200, url);
    TaskInfo copy = *manager->get_task(name);
    EXPECT_DOUBLE_EQ(copy.progress, 26.0);
    EXPECT_EQ(static_cast<int>(copy.progress), 26);
    EXPECT_EQ(copy.segments_downloaded, 50u);
    EXPECT_EQ(copy.current_segment_name, DownloadTaskManager::_shorten_segment_url(url));
    EXPECT_EQ(copy.detail_lines.size(), 50u);
    EXPECT_EQ(copy.detail_lines.back(),
              i18n()("downloading_progress",
                     {{"filename", copy.current_segment_name}, {"downloaded", 50LL}, {"total", 200LL}}));
    EXPECT_EQ(recorder.seen().size(), 50u);

    for (std::size_t done = 51; done <= 200; ++done)
        manager->_report_segment_progress(name, done, 200, url);
    EXPECT_EQ(manager->get_task(name)->progress, 98.0);

    manager->_report_segment_progress(name, 1, 1, url); // one segment: 2 straight to 98
    EXPECT_EQ(manager->get_task(name)->progress, 98.0);
    manager->_report_segment_progress(name, 0, 0, url); // no total: 2, and no line
    EXPECT_EQ(manager->get_task(name)->progress, 2.0);
    EXPECT_EQ(manager->get_task(name)->detail_lines.size(), 201u);

    manager->_report_speed(name, 1536.0);
    EXPECT_EQ(manager->get_task(name)->speed, 1536.0);
    EXPECT_EQ(recorder.seen().size(), 202u); // the speed report does not notify
}

TEST_F(Reporters, CopiesTakenDuringProgressNeverChange)
{
    auto manager = make_manager(missing_ffmpeg());
    const std::string name = manager->create_task("http://h/a.m3u8", "a");
    manager->_report_segment_progress(name, 1, 3, "http://h/1.ts");
    const TaskInfo early = *manager->get_task(name);
    manager->_report_segment_progress(name, 2, 3, "http://h/2.ts");
    manager->_report_segment_progress(name, 3, 3, "http://h/3.ts");
    EXPECT_EQ(early.detail_lines.size(), 1u);
    EXPECT_EQ(early.segments_downloaded, 1u);
    EXPECT_EQ(manager->get_task(name)->detail_lines.size(), 3u);
}

} // namespace
} // namespace larkspan::test
