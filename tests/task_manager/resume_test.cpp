// Durable downloads: a run stopped part way (a pause, or a new manager over
// the same store as after a restart) fetches only what is missing, re-reads
// the playlist with fresh tokens, checks the kept segments on disk, restarts
// a track whose playlist changed, and merges a file packet-exact.
#include "engine_fixture.h"
#include "hls_site.h"
#include "support/aes_encrypt.h"
#include "support/media_check.h"
#include "task_store/task_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

const std::string KEY = "0123456789abcdef";

bool has_line(const TaskInfo& task, const std::string& text)
{
    for (const std::string& line : task.detail_lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

class Resume : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        config_manager().set("concurrent_segments", 3);
        stream_ = &hls_stream({24, 2, 2});
        site.add("/v/k.bin", KEY);
        for (std::size_t i = 0; i < stream_->segments.size(); ++i) {
            site.add(segment_path(i),
                     aes128_cbc_encrypt(read_file(stream_->segments[i]), KEY, SegmentDownloader::_sequence_to_iv(i)));
        }
        publish("t=1");
        site.start();
    }

    // The playlist with every address signed by `token` (the site ignores queries).
    void publish(const std::string& token, std::size_t count = 0)
    {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                           "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin?" + token + "\"\n";
        const std::size_t n = count ? count : stream_->segments.size();
        for (std::size_t i = 0; i < n; ++i)
            text += fmt::format("#EXTINF:{:.6f},\ns{}.ts?{}\n", stream_->durations[i], i, token);
        site.add("/v/index.m3u8", text + "#EXT-X-ENDLIST\n");
    }
    static std::string segment_path(std::size_t i) { return fmt::format("/v/s{}.ts", i); }

    std::unique_ptr<DownloadTaskManager> durable_manager()
    {
        TaskManagerOptions options;
        options.store = store;
        return make_manager(nullptr, options);
    }

    // Runs a task until `done` segments have finished, then pauses it and waits for its run to end.
    std::string run_part_way(DownloadTaskManager& manager, std::size_t done)
    {
        site.hold(segment_path(done + 2)); // the run cannot finish before the pause
        const std::string name = manager.create_task(site.url("/v/index.m3u8"), "lecture");
        manager.start_task(name);
        wait_for(manager, name, [&](const TaskInfo& t) { return t.segments_downloaded >= done; });
        EXPECT_TRUE(manager.pause_task(name));
        site.gate.open();
        wait_for(manager, name, [&](const TaskInfo&) { return !manager.side_entries(name).thread; });
        return name;
    }

    // A restart: a new manager over the same store brings the task back and runs it to the end.
    TaskInfo restart_and_finish(std::unique_ptr<DownloadTaskManager>& manager)
    {
        manager.reset();
        manager = durable_manager();
        const auto names = manager->restore_tasks(true);
        EXPECT_EQ(names.size(), 1u);
        if (names.empty())
            return {};
        // Paused before the restart: it stays paused until resumed.
        EXPECT_EQ(manager->get_task(names[0])->status, TaskStatus::PAUSED);
        EXPECT_TRUE(manager->resume_task(names[0]));
        EXPECT_TRUE(manager->start_task(names[0]));
        return wait_until_finished(*manager, names[0]);
    }

    std::size_t requests_of_segments() const
    {
        std::size_t total = 0;
        for (std::size_t i = 0; i < stream_->segments.size(); ++i)
            total += static_cast<std::size_t>(site.count(segment_path(i)));
        return total;
    }

    HlsSite site;
    std::shared_ptr<TaskStore> store = std::make_shared<TaskStore>(fs::path());
    const HlsStream* stream_ = nullptr;
};

TEST_F(Resume, PausedTaskSendsNothingAndResumesExactlyWithFreshTokens)
{
    auto manager = durable_manager();
    const std::string name = run_part_way(*manager, 4);
    const TaskInfo paused = *manager->get_task(name);
    ASSERT_EQ(paused.status, TaskStatus::PAUSED);
    EXPECT_TRUE(fs::is_directory(paused.temp_dir));
    EXPECT_EQ(paused.temp_dir.parent_path(), DownloadTaskManager::partial_root(downloads.path()));
    const std::size_t before = requests_of_segments();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(requests_of_segments(), before) << "a paused task sent requests";
    // In the store: the record and a plan with the finished segments sealed.
    EXPECT_EQ(store->task(name)->status, "paused");
    std::size_t sealed = 0;
    for (const PlannedSegment& segment : store->plan(name)) {
        if (segment.done) {
            ++sealed;
            EXPECT_EQ(segment.sha256.size(), 64u);
            EXPECT_EQ(fs::file_size(paused.temp_dir / segment.file), segment.size);
        }
    }
    EXPECT_GE(sealed, 4u);

    publish("t=2"); // every signed address has changed
    const TaskInfo done = restart_and_finish(manager);
    ASSERT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
    EXPECT_TRUE(holds_exactly(done.output_file, {joined_file(stream_->segments, ".ts")}));
    // Fetched again at most what was in flight at the pause.
    EXPECT_LE(requests_of_segments(), stream_->segments.size() + 3);
    EXPECT_FALSE(fs::exists(paused.temp_dir));
    EXPECT_TRUE(store->plan(done.task_name).empty());
    EXPECT_EQ(store->task(done.task_name)->status, "completed");
}

TEST_F(Resume, DamagedSegmentOnDiskIsFetchedAgain)
{
    auto manager = durable_manager();
    const std::string name = run_part_way(*manager, 5);
    const auto plan = store->plan(name);
    const fs::path dir = manager->get_task(name)->temp_dir;
    std::vector<std::string> damaged;
    for (const PlannedSegment& segment : plan) {
        if (!segment.done || damaged.size() == 2)
            continue;
        const fs::path file = dir / segment.file;
        if (damaged.empty()) {
            fs::resize_file(file, segment.size / 2); // truncated
        } else {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(200);
            out.put('\x5a'); // altered, same size
        }
        damaged.push_back(segment.file);
    }
    ASSERT_EQ(damaged.size(), 2u);
    const TaskInfo done = restart_and_finish(manager);
    ASSERT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
    EXPECT_TRUE(holds_exactly(done.output_file, {joined_file(stream_->segments, ".ts")}));
    for (const std::string& file : damaged)
        EXPECT_TRUE(has_line(done, file)) << file;
}

TEST_F(Resume, ChangedPlaylistRestartsTheTrackSayingWhy)
{
    auto manager = durable_manager();
    const std::string name = run_part_way(*manager, 4);
    const std::size_t before = requests_of_segments();
    publish("t=2", stream_->segments.size() - 2); // two segments fewer
    const TaskInfo done = restart_and_finish(manager);
    ASSERT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
    const std::vector<fs::path> shorter(stream_->segments.begin(), stream_->segments.end() - 2);
    EXPECT_TRUE(holds_exactly(done.output_file, {joined_file(shorter, ".ts")}));
    EXPECT_EQ(requests_of_segments(), before + shorter.size());
    EXPECT_TRUE(has_line(done, "12")) << "the restart names the old count";
}

TEST_F(Resume, HistoryKeepsFilesAndDownloadAgainReusesSegments)
{
    auto manager = durable_manager();
    const std::string name = run_part_way(*manager, 4);
    // A paused task brought back without resuming stays paused.
    manager.reset();
    manager = durable_manager();
    ASSERT_EQ(manager->restore_tasks(false).size(), 1u);
    EXPECT_EQ(manager->get_task(name)->status, TaskStatus::PAUSED);
    ASSERT_TRUE(manager->resume_task(name));
    ASSERT_TRUE(manager->start_task(name));
    const TaskInfo done = wait_until_finished(*manager, name);
    ASSERT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
    ASSERT_TRUE(manager->remove_from_list(name));
    EXPECT_TRUE(fs::exists(done.output_file)) << "removing from the list never removes the file";
    EXPECT_FALSE(store->task(name));
}

} // namespace
} // namespace larkspan::test
