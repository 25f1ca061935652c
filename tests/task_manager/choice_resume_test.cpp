// A durable download with a sound rendition and subtitles, killed with
// SIGKILL at seeded random moments and brought back by a new manager: every
// track resumes from its sealed segments and the MP4 holds each track
// exactly, the cues on the picture's timeline.
#include "engine_fixture.h"
#include "support/choice_site.h"
#include "support/media_check.h"
#include "task_store/task_store.h"

#include <QProcess>
#include <QStringList>

#include <fmt/format.h>

#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

fs::path extract(const fs::path& mp4, const std::string& stream, const fs::path& out)
{
    QProcess process;
    process.start(QString::fromStdString(system_ffmpeg().string()),
                  {"-v", "error", "-y", "-i", QString::fromStdString(mp4.string()), "-map",
                   QString::fromStdString(stream), "-c", "copy", QString::fromStdString(out.string())});
    process.waitForFinished(120000);
    return out;
}

class ChoiceResume : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        serve(server, site);
        server.start();
    }
    TaskOptions options() const
    {
        TaskOptions o;
        PresentationChoice choice;
        choice.variant_uri = server.url(site.variants[0].playlist_path);
        choice.audio_uris = {server.url(site.audio[0].playlist_path)};
        choice.subtitle_uris = {server.url(site.subtitles[0].playlist_path)};
        o.choice = choice;
        return o;
    }
    int segment_requests() const
    {
        int total = 0;
        for (const auto& path : site.variants[0].segment_paths)
            total += server.request_count(path);
        for (const auto& path : site.audio[0].segment_paths)
            total += server.request_count(path);
        for (const auto& path : site.subtitles[0].segment_paths)
            total += server.request_count(path);
        return total;
    }

    const ChoiceSite& site = choice_site();
    LocalHttpServer server;
    TempDir scratch{"lk-choice-resume"};
};

TEST_F(ChoiceResume, EveryTrackResumesExactlyAfterAKill)
{
    const int total = static_cast<int>(site.variants[0].segment_paths.size() + site.audio[0].segment_paths.size() +
                                       site.subtitles[0].segment_paths.size());
    std::mt19937 random(32);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const fs::path db = downloads.path() / fmt::format("tasks-{}.db", round);
        const int kill_after = std::uniform_int_distribution<int>(1, total - 2)(random);
        const int before = segment_requests();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TaskManagerOptions o;
            o.store = std::make_shared<TaskStore>(db);
            auto manager = make_manager(nullptr, o);
            const std::string name = manager->create_task(server.url(site.master_path), fmt::format("c{}", round),
                                                          std::nullopt, std::nullopt, options());
            manager->start_task(name);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            _exit(0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (segment_requests() - before < kill_after && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const int by_killed = segment_requests() - before;

        TaskManagerOptions o;
        o.store = std::make_shared<TaskStore>(db);
        auto manager = make_manager(nullptr, o);
        const auto names = manager->restore_tasks(true);
        ASSERT_EQ(names.size(), 1u);
        TaskInfo done = *manager->get_task(names[0]);
        if (done.status != TaskStatus::COMPLETED) {
            ASSERT_EQ(done.status, TaskStatus::WAITING) << task_status_value(done.status);
            ASSERT_TRUE(manager->start_task(names[0]));
            done = wait_until_finished(*manager, names[0]);
        }
        ASSERT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
        EXPECT_TRUE(
            holds_exactly(extract(done.output_file, "0:v:0", scratch.path() / "v.mp4"), {site.variants[0].video}));
        EXPECT_TRUE(holds_exactly(extract(done.output_file, "0:a:0", scratch.path() / "a.mp4"), {site.audio[0].audio}));
        const double frame = 1.0 / site.variants[0].frame_rate;
        EXPECT_TRUE(same_cues(mp4_subtitle_cues(done.output_file, 0), site.subtitles[0].cues,
                              first_picture_time(done.output_file), frame));
        EXPECT_LE(segment_requests() - before, total + config_manager().get_concurrent_segments())
            << "killed after " << by_killed;
    }
}

} // namespace
} // namespace larkspan::test
