// A playlist whose address answers only once (a one-time token): the body the
// browser received is handed over with the task, which plans from it without
// asking the server again, and a resumed task reads the playlist anew.
#include "engine_fixture.h"
#include "hls_site.h"
#include "support/media_check.h"
#include "task_store/task_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

constexpr const char* PLAYLIST_PATH = "/once/index.m3u8";

class HandedPlaylistRun : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        config_manager().set("concurrent_segments", 3);
        stream_ = &hls_stream({12, 2, 2});
        // Relative URIs: they must resolve against the handed address.
        text_ = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
        for (std::size_t i = 0; i < stream_->segments.size(); ++i) {
            text_ += fmt::format("#EXTINF:{:.6f},\nseg/s{}.ts\n", stream_->durations[i], i);
            site.add(segment_path(i), read_file(stream_->segments[i]));
        }
        text_ += "#EXT-X-ENDLIST\n";
        // The page's one request used the token up.
        site.add(PLAYLIST_PATH, "", 403);
        site.start();
    }
    static std::string segment_path(std::size_t i) { return fmt::format("/once/seg/s{}.ts", i); }
    std::string url() const { return site.url(PLAYLIST_PATH); }
    TaskOptions handed_options(const std::string& for_url) const
    {
        TaskOptions options;
        options.handed_playlist = make_handed_playlist(for_url, text_);
        return options;
    }

    HlsSite site;
    const HlsStream* stream_ = nullptr;
    std::string text_;
};

TEST_F(HandedPlaylistRun, TheTaskPlansFromTheHandedTextAndAsksTheServerNothing)
{
    auto manager = make_manager();
    const std::string name = manager->create_task(url(), "once", std::nullopt, std::nullopt, handed_options(url()));
    ASSERT_TRUE(manager->start_task(name));
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_EQ(site.count(PLAYLIST_PATH), 0);
    for (std::size_t i = 0; i < stream_->segments.size(); ++i)
        EXPECT_EQ(site.count(segment_path(i)), 1) << i;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream_->segments, ".ts")}));
    EXPECT_FALSE(task.handed_playlist) << "the run took it; a later run reads the playlist";
}

TEST_F(HandedPlaylistRun, ATextHandedForAnotherAddressIsNotUsed)
{
    auto manager = make_manager();
    const std::string name =
        manager->create_task(url(), "once", std::nullopt, std::nullopt, handed_options(site.url("/other/index.m3u8")));
    EXPECT_FALSE(manager->get_task(name)->handed_playlist);
    ASSERT_TRUE(manager->start_task(name));
    const TaskInfo task = wait_until_finished(*manager, name);
    EXPECT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_EQ(site.count(PLAYLIST_PATH), 1);
}

// The store keeps no handed text: after a restart the task reads the
// playlist again (here answering once more) and still ends packet-exact.
TEST_F(HandedPlaylistRun, AResumedTaskReadsThePlaylistAgain)
{
    auto store = std::make_shared<TaskStore>(fs::path());
    TaskManagerOptions options;
    options.store = store;
    auto manager = make_manager(nullptr, options);
    site.hold(segment_path(5));
    const std::string name = manager->create_task(url(), "once", std::nullopt, std::nullopt, handed_options(url()));
    ASSERT_TRUE(manager->start_task(name));
    wait_for(*manager, name, [](const TaskInfo& t) { return t.segments_downloaded >= 3; });
    ASSERT_TRUE(manager->pause_task(name));
    site.gate.open();
    wait_for(*manager, name, [&](const TaskInfo&) { return !manager->side_entries(name).thread; });
    EXPECT_EQ(site.count(PLAYLIST_PATH), 0);
    EXPECT_EQ(store->task(name)->options_json.find("EXTINF"), std::string::npos) << store->task(name)->options_json;

    site.add(PLAYLIST_PATH, text_);
    manager.reset();
    manager = make_manager(nullptr, options);
    const auto names = manager->restore_tasks(true);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_FALSE(manager->get_task(names[0])->handed_playlist);
    ASSERT_TRUE(manager->resume_task(names[0]));
    manager->start_task(names[0]);
    const TaskInfo task = wait_until_finished(*manager, names[0]);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_EQ(site.count(PLAYLIST_PATH), 1);
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream_->segments, ".ts")}));
}

} // namespace
} // namespace larkspan::test
