// A process running a durable download killed with SIGKILL at a seeded
// random point, then a new manager over the same store file: the task comes
// back WAITING, fetches only what was not sealed, and merges the same file.
#include "engine_fixture.h"
#include "hls_site.h"
#include "support/aes_encrypt.h"
#include "support/media_check.h"
#include "task_store/task_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

const std::string KEY = "0123456789abcdef";

class KillResume : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        stream_ = &hls_stream({24, 2, 2});
        std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n"
                           "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin?t=1\"\n";
        site.add("/v/k.bin", KEY);
        std::string joined;
        for (std::size_t i = 0; i < stream_->segments.size(); ++i)
            joined += aes128_cbc_encrypt(read_file(stream_->segments[i]), KEY, SegmentDownloader::_sequence_to_iv(i));
        // Half the segments as byte ranges of one resource, then a discontinuity.
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < stream_->segments.size(); ++i) {
            const std::string body =
                aes128_cbc_encrypt(read_file(stream_->segments[i]), KEY, SegmentDownloader::_sequence_to_iv(i));
            if (i == stream_->segments.size() / 2)
                text += "#EXT-X-DISCONTINUITY\n";
            text += fmt::format("#EXTINF:{:.6f},\n", stream_->durations[i]);
            if (i % 2 == 0) {
                text += fmt::format("#EXT-X-BYTERANGE:{}@{}\nall.ts?t=1\n", body.size(), offset);
            } else {
                text += fmt::format("s{}.ts?t=1\n", i);
                site.add(fmt::format("/v/s{}.ts", i), body);
            }
            offset += body.size();
        }
        site.add("/v/all.ts", joined);
        site.add("/v/index.m3u8", text + "#EXT-X-ENDLIST\n");
        site.start();
    }

    HlsSite site;
    const HlsStream* stream_ = nullptr;
};

TEST_F(KillResume, KilledAtRandomPointsTheRestartMergesTheSameFile)
{
    const int seed = 32;
    std::mt19937 random(seed);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
        const fs::path db = downloads.path() / fmt::format("tasks-{}.db", round);
        const int kill_after = std::uniform_int_distribution<int>(1, 6)(random);
        const int before = site.segment_requests();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TaskManagerOptions options;
            options.store = std::make_shared<TaskStore>(db);
            auto manager = make_manager(nullptr, options);
            const std::string name = manager->create_task(site.url("/v/index.m3u8"), fmt::format("k{}", round));
            manager->start_task(name);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            _exit(0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (site.segment_requests() - before < kill_after && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const int fetched_by_killed = site.segment_requests() - before;

        auto store = std::make_shared<TaskStore>(db);
        std::size_t sealed = 0;
        for (const StoredTask& stored : store->tasks()) {
            for (const PlannedSegment& segment : store->plan(stored.task_name))
                sealed += segment.done ? 1 : 0;
        }
        TaskManagerOptions options;
        options.store = store;
        auto manager = make_manager(nullptr, options);
        const auto names = manager->restore_tasks(true);
        ASSERT_EQ(names.size(), 1u);
        const TaskStatus restored = manager->get_task(names[0])->status;
        EXPECT_TRUE(restored == TaskStatus::WAITING) << task_status_value(restored);
        ASSERT_TRUE(manager->start_task(names[0]));
        const TaskInfo done = wait_until_finished(*manager, names[0]);
        ASSERT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
        EXPECT_TRUE(holds_exactly(done.output_file, {joined_file(stream_->segments, ".ts")}));
        // Every sealed segment came from disk: only the rest was fetched again.
        const int fetched_after = site.segment_requests() - before - fetched_by_killed;
        EXPECT_LE(fetched_after, static_cast<int>(stream_->segments.size() - sealed)) << "sealed " << sealed;
        EXPECT_LE(static_cast<std::size_t>(fetched_by_killed + fetched_after),
                  stream_->segments.size() + static_cast<std::size_t>(config_manager().get_concurrent_segments()));
    }
}

} // namespace
} // namespace larkspan::test
