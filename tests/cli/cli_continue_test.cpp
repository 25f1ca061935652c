// larkspan-dl interrupted and run again: the same command continues what the
// earlier run left (only what is missing is fetched), --no-continue starts
// afresh, and the window program's tasks and folders are left alone.
#include "cli/cli_process.h"

#include "support/local_http_server.h"
#include "support/media_check.h"
#include "task_manager/live_site.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t SEGMENTS = 30;

// The stream's files, each segment after a delay: a download long enough to
// interrupt. The server counts the requests of each path.
class SlowOrigin {
public:
    explicit SlowOrigin(const HlsStream& stream) : stream_(stream)
    {
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const fs::path file = stream_.playlist.parent_path() / request.path.substr(1);
            if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            if (file == stream_.segments.at(static_cast<std::size_t>(std::max(failing.load(), 0))) &&
                failing.load() >= 0) {
                response.status = 404;
                return;
            }
            if (file.extension() == ".ts")
                std::this_thread::sleep_for(150ms);
            response.set_content(read_file(file), "application/octet-stream");
        });
        server.start();
    }
    QString playlist_url() const
    {
        return QString::fromStdString(server.url("/" + stream_.playlist.filename().string()));
    }
    int requests_of_segment(std::size_t index) const
    {
        return server.request_count("/" + stream_.segments.at(index).filename().string());
    }

    LocalHttpServer server;
    // The segment at this index is refused (404) while it is not negative.
    std::atomic<int> failing{-1};

private:
    const HlsStream& stream_;
};

// Every file under the download folder but `except`: what a run left behind.
std::vector<fs::path> files_left(const fs::path& dir, const fs::path& except)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path() != except)
            files.push_back(it->path());
    return files;
}

bool any_event(const nlohmann::json&)
{
    return true;
}

class CliContinue : public ::testing::Test {
protected:
    CliContinue() : file(home.downloads() / "film.mp4") {}

    QStringList command(const QStringList& extra = {}) const
    {
        // One segment at a time: at most one is in flight when interrupted.
        return extra +
               QStringList{"--json", "-j", "1", "-o", QString::fromStdString(file.string()), origin.playlist_url()};
    }

    // Runs the command until `at_least` segments are done, then sends
    // `signal`; how many were done by then, and the exit status.
    std::pair<std::size_t, int> interrupted_run(int signal, std::size_t at_least = 5)
    {
        CliProcess run(home, command());
        const auto done_at_least = [&run](std::size_t count) {
            return run.event_until(
                "progress", [&](const auto& e) { return e["segments_done"].template get<std::size_t>() >= count; },
                60s);
        };
        const auto progress = done_at_least(at_least);
        EXPECT_TRUE(progress) << run.output() << run.errors();
        if (!progress)
            return {0, -1};
        const auto done = (*progress)["segments_done"].get<std::size_t>();
        run.send_signal(signal);
        const int status = run.finish();
        last_output = run.output() + run.errors();
        if (signal == SIGINT) {
            EXPECT_TRUE(run.event_until(
                "result", [](const auto& e) { return e["state"] == "paused"; }, 0ms))
                << last_output;
            EXPECT_TRUE(run.event_until(
                "message", [](const auto& e) { return e["text"] == "Paused: run the same command again to continue"; },
                0ms))
                << last_output;
        }
        return {done, status};
    }

    CliHome home;
    const HlsStream& stream = hls_stream({static_cast<int>(SEGMENTS), 1, 1});
    SlowOrigin origin{stream};
    const fs::path file;
    std::string last_output;
};

// Ctrl-C pauses (exit 130); kill -9 leaves what the store had committed.
class CliContinueAfter : public CliContinue, public ::testing::WithParamInterface<int> {};

TEST_P(CliContinueAfter, SameCommandFetchesOnlyWhatIsMissing)
{
    const auto [done_before, status] = interrupted_run(GetParam());
    EXPECT_EQ(status, GetParam() == SIGINT ? 130 : -1) << last_output;
    EXPECT_FALSE(fs::exists(file));
    ASSERT_FALSE(files_left(home.downloads(), file).empty()) << "the partial folder is kept";

    CliProcess again(home, command());
    ASSERT_EQ(again.finish(), 0) << again.output() << again.errors();
    const auto continuing = again.event_until("continuing", any_event, 0ms);
    ASSERT_TRUE(continuing) << again.output();
    EXPECT_GE((*continuing)["segments_done"].get<std::size_t>(), done_before);
    EXPECT_EQ((*continuing)["segments_total"].get<std::size_t>(), SEGMENTS);
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));

    int fetched = 0;
    for (std::size_t i = 0; i < SEGMENTS; ++i) {
        const int count = origin.requests_of_segment(i);
        EXPECT_GE(count, 1) << i;
        if (i < done_before) {
            EXPECT_EQ(count, 1) << "segment " << i << " was done before the interruption";
        }
        fetched += count;
    }
    EXPECT_LE(fetched, static_cast<int>(SEGMENTS) + 1) << "at most the segment in flight is fetched again";
    EXPECT_TRUE(files_left(home.downloads(), file).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CliContinueAfter, ::testing::Values(SIGINT, SIGKILL));

TEST_F(CliContinue, NoContinueFetchesEverythingAgain)
{
    const auto [done_before, status] = interrupted_run(SIGINT);
    ASSERT_EQ(status, 130) << last_output;

    CliProcess afresh(home, command({"--no-continue"}));
    ASSERT_EQ(afresh.finish(), 0) << afresh.output() << afresh.errors();
    EXPECT_FALSE(afresh.event_until("continuing", any_event, 0ms)) << afresh.output();
    for (std::size_t i = 0; i < done_before; ++i)
        EXPECT_EQ(origin.requests_of_segment(i), 2) << i;
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
    EXPECT_TRUE(files_left(home.downloads(), file).empty()) << "the earlier run's folder is gone";
}

TEST_F(CliContinue, SecondInterruptionEndsAtOnceAndStillKeepsTheDownload)
{
    CliProcess run(home, command());
    ASSERT_TRUE(run.event_until(
        "progress", [](const auto& e) { return e["segments_done"].template get<std::size_t>() >= 3; }, 60s))
        << run.output();
    run.send_signal(SIGINT);
    run.send_signal(SIGINT);
    EXPECT_EQ(run.finish(10s), 130) << run.output() << run.errors();
    ASSERT_FALSE(files_left(home.downloads(), file).empty());

    CliProcess again(home, command());
    ASSERT_EQ(again.finish(), 0) << again.output() << again.errors();
    EXPECT_TRUE(again.event_until("continuing", any_event, 0ms)) << again.output();
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
}

// A download that failed keeps its segments: the same command continues it.
TEST_F(CliContinue, SameCommandContinuesAFailedDownload)
{
    constexpr int REFUSED = 8;
    origin.failing = REFUSED;
    {
        CliProcess run(home, command({"--retries", "1"}));
        ASSERT_EQ(run.finish(), 1) << run.output() << run.errors();
        EXPECT_TRUE(run.event_until(
            "result", [](const auto& e) { return e["state"] == "failed"; }, 0ms))
            << run.output();
        EXPECT_TRUE(run.event_until(
            "message",
            [](const auto& e) {
                return e["text"].template get<std::string>().find("segments downloaded so far are kept") !=
                       std::string::npos;
            },
            0ms))
            << run.output();
    }
    ASSERT_FALSE(files_left(home.downloads(), file).empty());
    origin.failing = -1;

    CliProcess again(home, command({"--retries", "1"}));
    ASSERT_EQ(again.finish(), 0) << again.output() << again.errors();
    const auto continuing = again.event_until("continuing", any_event, 0ms);
    ASSERT_TRUE(continuing) << again.output();
    EXPECT_GE((*continuing)["segments_done"].get<int>(), REFUSED);
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
    // Those before the refused one were done when it failed; the one in
    // flight then may be fetched again.
    int fetched = 0;
    for (std::size_t i = 0; i < SEGMENTS; ++i) {
        const int count = origin.requests_of_segment(i);
        if (i <= REFUSED) {
            EXPECT_EQ(count, i == REFUSED ? 2 : 1) << i;
        }
        fetched += count;
    }
    EXPECT_LE(fetched, static_cast<int>(SEGMENTS) + 2);
    EXPECT_TRUE(files_left(home.downloads(), file).empty());
}

// The same command in two terminals at once: the second neither continues
// nor removes what the first is downloading.
TEST_F(CliContinue, SameCommandWhileTheFirstRunsIsRefused)
{
    CliProcess first(home, command());
    ASSERT_TRUE(first.event_until(
        "progress", [](const auto& e) { return e["segments_done"].template get<std::size_t>() >= 3; }, 60s))
        << first.output();
    CliProcess second(home, command());
    EXPECT_EQ(second.finish(), 1) << second.output() << second.errors();
    EXPECT_TRUE(second.event_until(
        "message", [](const auto& e) { return e["level"] == "error"; }, 0ms))
        << second.output();
    ASSERT_EQ(first.finish(), 0) << first.output() << first.errors();
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
    for (std::size_t i = 0; i < SEGMENTS; ++i)
        EXPECT_EQ(origin.requests_of_segment(i), 1) << i;
}

// Another larkspan-dl started during a recording (its start-up brings back
// this tool's tasks) neither ends nor harms it.
TEST_F(CliContinue, AnotherRunDuringARecordingLeavesItWhole)
{
    LiveSite site;
    LiveTrackSpec spec;
    spec.dir = "/v/";
    spec.segments = stream.segments;
    spec.durations = stream.durations;
    site.add_track(spec);
    site.start();
    const std::string live_url = site.url("/v/index.m3u8");
    CliProcess recording(home, {"--json", QString::fromStdString(live_url)});
    ASSERT_TRUE(recording.event_until(
        "progress",
        [](const auto& e) { return e["live"] == true && e["recorded_seconds"].template get<double>() >= 3; }, 60s))
        << recording.output();

    CliProcess other(home, {"--json", "-o", QString::fromStdString(file.string()), origin.playlist_url()});
    ASSERT_EQ(other.finish(), 0) << other.output() << other.errors();
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));

    recording.send_signal(SIGINT);
    ASSERT_EQ(recording.finish(), 0) << recording.output() << recording.errors();
    const auto result = recording.event_until(
        "result", [](const auto& e) { return e["state"] == "completed"; }, 0ms);
    ASSERT_TRUE(result) << recording.output();
    // Every segment recorded, from the first the window offered.
    const double recorded = (*result)["recorded_seconds"].get<double>();
    const auto served = site.served(0);
    ASSERT_FALSE(served.empty());
    auto end = stream.segments.begin() + static_cast<std::ptrdiff_t>(served.front());
    const auto first = end;
    for (double seconds = 0; seconds + 0.01 < recorded && end != stream.segments.end(); ++end)
        seconds += stream.durations[static_cast<std::size_t>(end - stream.segments.begin())];
    ASSERT_GE(end - first, 4) << recording.output();
    EXPECT_TRUE(holds_exactly((*result)["file"].get<std::string>(), {joined_file({first, end}, ".ts")}));

    const TaskStore store(home.store_file());
    const auto tasks = store.tasks();
    const auto kept = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.m3u8_url == live_url; });
    ASSERT_NE(kept, tasks.end());
    EXPECT_EQ(kept->status, "completed") << kept->error_message;
}

// A recording cut short by kill -9: the next run finalises what it had
// merged into the download folder, and says so.
TEST_F(CliContinue, NextRunFinalisesARecordingCutShort)
{
    LiveSite site;
    LiveTrackSpec spec;
    spec.dir = "/v/";
    spec.segments = stream.segments;
    spec.durations = stream.durations;
    site.add_track(spec);
    site.start();
    {
        CliProcess recording(home, {"--json", QString::fromStdString(site.url("/v/index.m3u8"))});
        ASSERT_TRUE(recording.event_until(
            "progress",
            [](const auto& e) { return e["live"] == true && e["recorded_seconds"].template get<double>() >= 4; }, 60s))
            << recording.output();
        recording.send_signal(SIGKILL);
        recording.finish();
    }
    const fs::path kept = home.downloads() / "v.mp4"; // the path's meaningful component
    EXPECT_FALSE(fs::exists(kept));

    CliProcess next(home, command());
    ASSERT_EQ(next.finish(), 0) << next.output() << next.errors();
    EXPECT_TRUE(next.event_until(
        "message",
        [](const auto& e) { return e["text"].template get<std::string>().find("v.mp4") != std::string::npos; }, 0ms))
        << next.output();
    ASSERT_TRUE(fs::exists(kept)) << next.output();
    const auto streams = stream_starts(kept);
    ASSERT_TRUE(streams.contains("video"));
    EXPECT_GT(streams.at("video").second, 0u);
    EXPECT_EQ(decode_errors(kept), "");
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
}

// The window program's work in the same store and download folder: its paused
// task for the very same address and file, a folder it is writing right now
// (locked), and an old folder nobody knows (the window program's start-up
// decides about that one).
TEST_F(CliContinue, WindowProgramsTasksAndFoldersAreLeftAlone)
{
    const fs::path partial = home.downloads() / ".larkspan-partial";
    const fs::path window_dir = partial / "Larkspan_TMPDIR_0101_120000_WIND";
    const fs::path running_dir = partial / "Larkspan_TMPDIR_0101_120500_RUNS";
    const fs::path old_dir = home.downloads() / "Larkspan_TMPDIR_0101_110000_OLD1";
    write_file(window_dir / "segment_00000.ts", "the window's bytes");
    write_file(running_dir / "segment_00000.ts", "being written");
    write_file(old_dir / "segment_00000.ts", "nobody's");
    fs::last_write_time(old_dir, fs::file_time_type::clock::now() - std::chrono::hours(72));
    const FolderLock running(running_dir);
    ASSERT_TRUE(running.held());

    StoredTask window;
    window.task_name = "0101_120000_WIND";
    window.m3u8_url = origin.playlist_url().toStdString();
    window.save_filename = "film";
    window.status = "paused";
    window.temp_dir = window_dir.string();
    window.owner = "window";
    window.created_at = 1700000000;
    PlannedSegment done;
    done.identity.duration_us = 1000000;
    done.done = true;
    done.file = "segment_00000.ts";
    done.size = 18;
    std::vector<PlannedSegment> plan{done};
    {
        TaskStore store(home.store_file());
        ASSERT_TRUE(store.persistent());
        store.put_task(window);
        store.put_plan(window.task_name, plan);
    }

    CliProcess run(home, command());
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();
    EXPECT_FALSE(run.event_until("continuing", any_event, 0ms)) << "not the window program's task";
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));

    const TaskStore store(home.store_file());
    EXPECT_EQ(store.task(window.task_name), window);
    EXPECT_EQ(store.plan(window.task_name), plan);
    EXPECT_EQ(read_file(window_dir / "segment_00000.ts"), "the window's bytes");
    EXPECT_EQ(read_file(running_dir / "segment_00000.ts"), "being written");
    EXPECT_EQ(read_file(old_dir / "segment_00000.ts"), "nobody's");
    // The tool's own task is in the store as its history, tagged as its own.
    const auto tasks = store.tasks();
    EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return t.owner == "cli"; }), 1)
        << tasks.size();
}

} // namespace
} // namespace larkspan::test
