// Recording live streams that grow on a clock: stopping keeps what was
// recorded, every way following can end is named, and the kept MP4 holds
// exactly the packets of the segments the source served before the end.
#include "engine_fixture.h"
#include "live_site.h"

#include "i18n/i18n.h"
#include "support/media_check.h"
#include "task_manager/recording_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace larkspan::test {
namespace {

bool has_line(const TaskInfo& task, const std::string& line)
{
    const auto lines = task.detail_lines.to_vector();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const TaskInfo& task, const std::string& prefix)
{
    const auto lines = task.detail_lines.to_vector();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

std::size_t lines_starting(const TaskInfo& task, const std::string& prefix)
{
    const auto lines = task.detail_lines.to_vector();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The catalogue text of `key` up to its first field: what every such line begins with.
std::string opening(const std::string& key)
{
    const std::string text = i18n()(key);
    return text.substr(0, text.find('{'));
}

std::string lines_of(const TaskInfo& task)
{
    std::string text;
    for (const auto& l : task.detail_lines.to_vector())
        text += l + "\n";
    return text;
}

// The segments [first, last) of a stream, joined: one run of the source.
fs::path run_of(const HlsStream& stream, std::size_t first, std::size_t last)
{
    return joined_file({stream.segments.begin() + static_cast<std::ptrdiff_t>(first),
                        stream.segments.begin() + static_cast<std::ptrdiff_t>(last)},
                       ".ts");
}

LiveTrackSpec track_of(const HlsStream& stream, const std::string& dir = "/v/")
{
    LiveTrackSpec spec;
    spec.dir = dir;
    spec.segments = stream.segments;
    spec.durations = stream.durations;
    return spec;
}

// The segment count of the "stopped by the user" line (0 when there is none).
std::size_t stopped_count(const TaskInfo& task, const HlsStream& stream,
                          const std::string& key = "live_stopped_by_user")
{
    double seconds = 0;
    for (std::size_t n = 1; n <= stream.segments.size(); ++n) {
        seconds += stream.durations[n - 1];
        if (has_line(task,
                     i18n()(key, {{"length", recording_length_text(seconds)}, {"count", static_cast<long long>(n)}})))
            return n;
    }
    return 0;
}

class LiveRecording : public EngineTest {
protected:
    // Starts a task for the site's first track and waits until it records.
    std::string start(TaskOptions task_options = {}, std::chrono::milliseconds quiet = 2s)
    {
        site.start();
        TaskManagerOptions options;
        options.live_follow.quiet_minimum = quiet;
        manager = make_manager(nullptr, options);
        const std::string name =
            manager->create_task(site.url(playlist), "recording", std::nullopt, std::nullopt, task_options);
        EXPECT_TRUE(manager->start_task(name));
        return name;
    }
    TaskInfo finished(const std::string& name) { return wait_until_finished(*manager, name); }
    // The served segments of a track as runs of consecutive indexes.
    std::vector<fs::path> served_runs(const HlsStream& stream, std::size_t track = 0)
    {
        std::vector<fs::path> runs;
        const auto served = site.served(track);
        std::size_t begin = 0;
        for (std::size_t i = 1; i <= served.size(); ++i) {
            if (i == served.size() || served[i] != served[i - 1] + 1) {
                runs.push_back(run_of(stream, served[begin], served[i - 1] + 1));
                begin = i;
            }
        }
        return runs;
    }

    LiveSite site;
    std::string playlist = "/v/index.m3u8";
    std::unique_ptr<DownloadTaskManager> manager;
};

TEST_F(LiveRecording, StopAndKeepEndsWithWhatWasRecorded)
{
    const HlsStream& stream = hls_stream({30, 1, 1});
    site.add_track(track_of(stream)); // never ends within the test
    const std::string name = start({}, 10min);
    // Segment files go once FFmpeg has them: the folder never fills up.
    std::size_t most_files = 0;
    wait_for(*manager, name, [&](const TaskInfo& t) {
        std::error_code ec;
        if (!t.temp_dir.empty() && fs::exists(t.temp_dir, ec)) {
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(t.temp_dir, ec))
                files += entry.path().extension() == ".ts" ? 1 : 0;
            most_files = std::max(most_files, files);
        }
        return t.live && t.recorded_seconds >= 6.0;
    });
    EXPECT_LE(most_files, 4u);
    EXPECT_FALSE(manager->stop_and_keep("0101_000000_NONE"));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager->stop_and_keep(name));
    ASSERT_TRUE(manager->wait_for_worker(name, 10000ms));
    const auto took = std::chrono::steady_clock::now() - asked;
    const TaskInfo task = finished(name);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    EXPECT_FALSE(fs::exists(task.temp_dir));
    EXPECT_LT(took, 5s); // the benchmark measures it; this only catches a hang
    const std::size_t count = stopped_count(task, stream);
    ASSERT_GE(count, 4u) << lines_of(task);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, count)}));
    EXPECT_FALSE(manager->stop_and_keep(name)); // no longer recording
}

// Following ends on its own: the playlist ends (EVENT), or stops growing.
// Each ending is named, and the file holds every segment once, in order.
struct EndingCase {
    std::string label;
    std::size_t window; // 0: EVENT
    bool end_list;
    // Refreshed faster than it grows, and signed anew in every response: the
    // same window again is the same segments, not a restart.
    bool signed_anew = false;
    friend std::ostream& operator<<(std::ostream& out, const EndingCase& c) { return out << c.label; }
};

class LiveEndings : public LiveRecording, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LiveEndings, EverySegmentOnceInOrder)
{
    const HlsStream& stream = hls_stream({7, 1, 1});
    LiveTrackSpec spec = track_of(stream);
    spec.window = GetParam().window;
    spec.end_list = GetParam().end_list;
    spec.signed_anew = GetParam().signed_anew;
    if (spec.signed_anew)
        spec.target_duration = "0.5";
    site.add_track(spec);
    const TaskInfo task = finished(start());

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, stream.segments.size())}));
    for (std::size_t i = 0; i < stream.segments.size(); ++i)
        EXPECT_EQ(site.count("/v/seg_" + std::to_string(i) + ".ts"), 1) << i;
    EXPECT_TRUE(has_line(task, i18n()("live_following")));
    const long long count = static_cast<long long>(stream.segments.size());
    EXPECT_TRUE(GetParam().end_list ? has_line(task, i18n()("live_ended", {{"count", count}}))
                                    : has_line(task, i18n()("live_quiet", {{"count", count}, {"seconds", 3LL}})))
        << lines_of(task);
    // One line per segment, not one per refresh besides.
    EXPECT_LE(task.detail_lines.size(), stream.segments.size() + 10) << lines_of(task);
}

INSTANTIATE_TEST_SUITE_P(Live, LiveEndings,
                         ::testing::Values(EndingCase{"EventPlaylistUntilItsEndList", 0, true},
                                           EndingCase{"SlidingWindowUntilItStopsGrowing", 3, false},
                                           EndingCase{"WindowSignedAnewInEveryResponse", 3, true, true}),
                         [](const auto& info) { return info.param.label; });

TEST_F(LiveRecording, NumberingThatStartsAgainIsANewRun)
{
    // A packager that restarts: new numbering, new timestamps.
    const HlsStream& before = hls_stream({4, 1, 1, 0});
    const HlsStream& after = hls_stream({4, 1, 1, 1});
    LiveTrackSpec spec = track_of(before);
    spec.segments.insert(spec.segments.end(), after.segments.begin(), after.segments.end());
    spec.durations.insert(spec.durations.end(), after.durations.begin(), after.durations.end());
    spec.restart_at = 4;
    spec.end_list = true;
    site.add_track(spec);
    const TaskInfo task = finished(start());

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    EXPECT_TRUE(has_line(task, i18n()("live_restarted"))) << lines_of(task);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(before, 0, 4), run_of(after, 0, 4)}));
}

// Also when refused (403) at an address that no refresh changes: renewing cannot help.
class SegmentGoneForGood : public LiveRecording, public ::testing::WithParamInterface<int> {};

TEST_P(SegmentGoneForGood, IsAHoleOnceTheWindowDropsIt)
{
    const HlsStream& stream = hls_stream({8, 1, 1});
    LiveTrackSpec spec = track_of(stream);
    spec.end_list = true;
    site.add_track(spec);
    const int status = GetParam();
    site.set_fault([status](const std::string& path, double) -> std::optional<LiveReply> {
        if (path == "/v/seg_4.ts")
            return LiveReply{status, ""};
        return std::nullopt;
    });
    const TaskInfo task = finished(start()); // unlimited retries (the default)

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    EXPECT_TRUE(has_line_starting(task, opening("segment_skipped"))) << lines_of(task);
    // The hole keeps its place: what follows it is where the source had it.
    EXPECT_TRUE(holds_at_source_times(task.output_file, {run_of(stream, 0, 4), run_of(stream, 5, 8)}));
    EXPECT_LE(site.count("/v/seg_4.ts"), 6);
}

INSTANTIATE_TEST_SUITE_P(Live, SegmentGoneForGood, ::testing::Values(404, 403),
                         [](const auto& info) { return "Status" + std::to_string(info.param); });

TEST_F(LiveRecording, RefreshingFasterThanHalfASecondIsRefused)
{
    const HlsStream& stream = hls_stream({5, 1, 1});
    LiveTrackSpec spec = track_of(stream);
    spec.target_duration = "0.0001";
    spec.end_list = true;
    site.add_track(spec);
    const TaskInfo task = finished(start());

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    const double seconds = site.elapsed();
    EXPECT_LE(site.count(playlist), static_cast<int>(seconds / 0.5) + 3) << seconds << " s";
}

// A refresh that fails for good ends the recording as failed, naming the
// cause, with what was recorded kept as a playable file.
struct RefreshFault {
    std::string label;
    LiveReply reply;
    std::string named; // in the failure text
    friend std::ostream& operator<<(std::ostream& out, const RefreshFault& c) { return out << c.label; }
};

class RefreshFaults : public LiveRecording, public ::testing::WithParamInterface<RefreshFault> {};

TEST_P(RefreshFaults, FailTheRecordingAndKeepIt)
{
    const HlsStream& stream = hls_stream({30, 1, 1});
    site.add_track(track_of(stream));
    const LiveReply reply = GetParam().reply;
    site.set_fault([reply](const std::string& path, double elapsed) -> std::optional<LiveReply> {
        if (path == "/v/index.m3u8" && elapsed > 3.0)
            return reply;
        return std::nullopt;
    });
    const TaskInfo task = finished(start());

    ASSERT_EQ(task.status, TaskStatus::FAILED) << lines_of(task);
    EXPECT_NE(task.error_message.find(GetParam().named), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    EXPECT_EQ(lines_starting(task, opening("live_refresh_failed")), 1u) << lines_of(task);
    ASSERT_TRUE(fs::exists(task.output_file));
    EXPECT_TRUE(holds_exactly(task.output_file, served_runs(stream)));
}

INSTANTIATE_TEST_SUITE_P(
    Live, RefreshFaults,
    ::testing::Values(RefreshFault{"ExpiredToken", {403, "forbidden"}, "403"},
                      RefreshFault{"WebPage", {200, "<!DOCTYPE html><html><body>Sign in</body></html>"}, ""},
                      RefreshFault{"MasterPlaylist", {200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"}, ""}),
    [](const auto& info) { return info.param.label; });

TEST_F(LiveRecording, FullDiskFailsTheRecordingAndKeepsWhatCameBefore)
{
    const HlsStream& stream = hls_stream({30, 1, 1});
    site.add_track(track_of(stream));
    const std::string name = start({}, 10min);
    const TaskInfo recording =
        wait_for(*manager, name, [](const TaskInfo& t) { return t.status == TaskStatus::DOWNLOADING; });
    // The disk is full from the seventh segment on.
    std::error_code ec;
    fs::create_symlink("/dev/full", recording.temp_dir / "seg_6.ts", ec);
    ASSERT_FALSE(ec) << ec.message();
    const TaskInfo task = finished(name);

    ASSERT_EQ(task.status, TaskStatus::FAILED) << lines_of(task);
    EXPECT_NE(task.error_message.find("seg_6.ts"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, 6)}));
    EXPECT_FALSE(fs::exists(task.temp_dir));
}

// The set length counts from the first segment, also when the first
// playlist lists more than that already.
class SetLength : public LiveRecording, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SetLength, StopsAndKeeps)
{
    const HlsStream& stream = hls_stream({30, 1, 1});
    LiveTrackSpec spec = track_of(stream);
    spec.window = std::max<std::size_t>(3, GetParam());
    site.add_track(spec);
    site.set_initial(GetParam());
    TaskOptions options;
    options.duration_limit = std::chrono::seconds(5);
    const TaskInfo task = finished(start(options, 10min));

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    EXPECT_EQ(stopped_count(task, stream, "live_duration_reached"), 5u) << lines_of(task);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, 5)}));
}

INSTANTIATE_TEST_SUITE_P(Live, SetLength, ::testing::Values(3, 20),
                         [](const auto& info) { return "FirstPlaylistOf" + std::to_string(info.param); });

TEST_F(LiveRecording, SegmentWhoseSignatureExpiredWhileRetryingTakesTheNewestOne)
{
    const HlsStream& stream = hls_stream({8, 1, 1});
    LiveTrackSpec spec = track_of(stream);
    spec.window = 6;
    spec.end_list = true;
    spec.signed_anew = true;
    spec.signature_lifetime = 1.5;
    site.add_track(spec);
    // Out at 2 s, unavailable until its first signature has expired.
    site.set_fault([](const std::string& path, double elapsed) -> std::optional<LiveReply> {
        if (path == "/v/seg_4.ts" && elapsed < 4.5)
            return LiveReply{503, ""};
        return std::nullopt;
    });
    const TaskInfo task = finished(start());

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    // Nothing skipped: the refused signature was replaced by the latest refresh's.
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, stream.segments.size())}));
    EXPECT_LE(site.count("/v/seg_4.ts"), 8);
}

TEST_F(LiveRecording, StopDuringAHangingRefreshEndsItWithinASecond)
{
    const HlsStream& stream = hls_stream({30, 1, 1});
    site.add_track(track_of(stream));
    std::atomic<bool> hanging{false};
    std::atomic<bool> released{false};
    site.set_fault([&](const std::string& path, double elapsed) -> std::optional<LiveReply> {
        if (path != playlist || elapsed < 3.5)
            return std::nullopt;
        hanging = true;
        for (int i = 0; i < 300 && !released; ++i)
            std::this_thread::sleep_for(50ms);
        return LiveReply{503, ""};
    });
    const std::string name = start({}, 10min);
    wait_for(*manager, name, [&](const TaskInfo&) { return hanging.load(); });
    std::this_thread::sleep_for(300ms); // well into the refresh

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager->stop_and_keep(name));
    wait_for(*manager, name, [](const TaskInfo& t) { return t.status != TaskStatus::DOWNLOADING; });
    const auto took = std::chrono::steady_clock::now() - asked;
    const TaskInfo task = finished(name);
    released = true;

    EXPECT_LT(took, 1s);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message << lines_of(task);
    const std::size_t count = stopped_count(task, stream);
    ASSERT_GE(count, 3u) << lines_of(task);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, count)}));
    EXPECT_FALSE(has_line_starting(task, opening("live_refresh_failed"))) << lines_of(task);
}

TEST_F(LiveRecording, CancelDiscardsTheRecordingPromptly)
{
    const HlsStream& stream = hls_stream({30, 1, 1});
    site.add_track(track_of(stream));
    const std::string name = start({}, 10min);
    wait_for(*manager, name, [](const TaskInfo& t) { return t.recorded_seconds >= 2.0; });
    const auto record = manager->_registered_task(name);
    ASSERT_TRUE(manager->cancel_task(name));
    const auto asked = std::chrono::steady_clock::now();
    manager.reset(); // waits for the task's threads: never for the quiet limit
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(record->status, TaskStatus::CANCELLED);
    EXPECT_FALSE(fs::exists(record->temp_dir));
    EXPECT_FALSE(fs::exists(downloads.path() / "recording.mp4"));
}

TEST_F(LiveRecording, SegmentOverTheRetryLimitFailsTheRecordingAndKeepsIt)
{
    config_manager().set("max_retries", 3);
    const HlsStream& stream = hls_stream({30, 1, 1});
    site.add_track(track_of(stream));
    site.set_fault([](const std::string& path, double) -> std::optional<LiveReply> {
        if (path == "/v/seg_5.ts")
            return LiveReply{404, ""};
        return std::nullopt;
    });
    const TaskInfo task = finished(start({}, 10min));

    ASSERT_EQ(task.status, TaskStatus::FAILED) << lines_of(task);
    EXPECT_NE(task.error_message.find("seg_5.ts"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    EXPECT_EQ(site.count("/v/seg_5.ts"), 3);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(stream, 0, 5)}));
}

// A discontinuity whose tagged segment left the window while the playlist
// could not be read: the discontinuity sequence tells, and a picture size
// that changed there fails the recording at once, keeping the part before.
TEST_F(LiveRecording, DiscontinuityMissedWithTheWindowStartsARunThatMustJoin)
{
    const HlsStream& small = hls_stream({4, 1, 1, 0});
    HlsStreamSpec larger_spec{8, 1, 1, 1};
    larger_spec.size = "320x240";
    const HlsStream& larger = hls_stream(larger_spec);
    LiveTrackSpec spec = track_of(small);
    spec.segments.insert(spec.segments.end(), larger.segments.begin(), larger.segments.end());
    spec.durations.insert(spec.durations.end(), larger.durations.begin(), larger.durations.end());
    spec.discontinuity_at = 4;
    site.add_track(spec);
    site.set_fault([](const std::string& path, double elapsed) -> std::optional<LiveReply> {
        if (path == "/v/index.m3u8" && elapsed > 1.5 && elapsed < 5.2)
            return LiveReply{503, ""};
        return std::nullopt;
    });
    const TaskInfo task = finished(start({}, 10min));

    ASSERT_EQ(task.status, TaskStatus::FAILED) << lines_of(task);
    EXPECT_NE(task.error_message.find("160x120"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("320x240"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    EXPECT_TRUE(has_line_starting(task, opening("live_gap"))) << lines_of(task);
    EXPECT_TRUE(holds_exactly(task.output_file, {run_of(small, 0, 4)}));
    // Noticed when FFmpeg reported the new part, not when the stream ended.
    EXPECT_LT(site.elapsed(), 10.0);
}

TEST_F(LiveRecording, SoundThatStopsWhileThePictureGoesOnFailsNamingIt)
{
    const SplitStream& split = split_stream(30, 1);
    site.add_page("/master.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES,"
                                  "URI=\"/a/index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\n"
                                  "/v/index.m3u8\n");
    site.add_track(track_of(split.video, "/v/"));
    site.add_track(track_of(split.audio, "/a/"));
    site.set_fault([](const std::string& path, double elapsed) -> std::optional<LiveReply> {
        if (path == "/a/index.m3u8" && elapsed > 3.0)
            return LiveReply{404, ""};
        return std::nullopt;
    });
    playlist = "/master.m3u8";
    const TaskInfo task = finished(start());

    ASSERT_EQ(task.status, TaskStatus::FAILED) << lines_of(task);
    EXPECT_NE(task.error_message.find(i18n()("live_track_sound")), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("404"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    EXPECT_EQ(decode_errors(task.output_file), "");
}

} // namespace
} // namespace larkspan::test
