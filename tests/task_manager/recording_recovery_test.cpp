// A recording interrupted by a crash is made a playable MP4 at the next
// start: a process killed with SIGKILL while recording leaves its runs and
// their journal, and recovery joins them as the normal end would, holding
// every segment that reached the disk; a torn last fragment is cut off; a
// folder with nothing playable gives no file. A recording continued later
// joins the kept one.
#include "engine_fixture.h"
#include "live_site.h"

#include "ffmpeg_manager/fragmented_mp4.h"
#include "ffmpeg_manager/merge_session.h"
#include "i18n/i18n.h"
#include "support/media_check.h"
#include "task_manager/recording_continuation.h"
#include "task_manager/recording_journal.h"
#include "task_manager/recording_recovery.h"
#include "task_manager/recording_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#ifdef __linux__
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX has programs declare this variable themselves; the kill test copies it to hand its own
// environment on to the child.
extern char** environ;
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace larkspan::test {
namespace {

// The kill test passes its site URL and working folder to the child through these two variables;
// the child test skips itself unless both are set.
constexpr const char* CHILD_URL = "LARKSPAN_RECOVERY_CHILD_URL";
constexpr const char* CHILD_DIR = "LARKSPAN_RECOVERY_CHILD_DIR";

// Joins segments of the half-open range [first, last): run_of(stream, 5, 8) takes segments 5, 6
// and 7. The bounds are not checked, so last must not exceed the number of segments.
fs::path run_of(const HlsStream& stream, std::size_t first, std::size_t last)
{
    return joined_file({stream.segments.begin() + static_cast<std::ptrdiff_t>(first),
                        stream.segments.begin() + static_cast<std::ptrdiff_t>(last)},
                       ".ts");
}

std::vector<fs::path> files_in(const fs::path& dir)
{
    std::vector<fs::path> files;
    // With an error code, a folder that is missing or can't be opened gives an empty list instead
    // of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        files.push_back(entry.path().filename());
    return files;
}

// The folder below `root` that holds a recording's runs.
fs::path recording_folder(const fs::path& root)
{
    std::error_code ec;
    // The loop is written out so that stepping can use increment(ec) too; a range-for would throw
    // on a folder error, whereas here the walk just ends.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Recovery is given the folder around "merged.parts", not that folder itself, so the
        // parent is returned. An empty path means no runs were found.
        if (it->path().filename() == "merged.parts")
            return it->path().parent_path();
    }
    return {};
}

// Shared steps of the recovery tests: record_run makes a real run with FFmpeg, the test describes
// it in a journal beside it, and recover turns the folder into an MP4 in the downloads folder.
class RecordingRecovery : public EngineTest {
protected:
    // One run of a recording, written by FFmpeg as a recording writes it;
    // where its timestamps begin in the source.
    std::optional<double> record_run(const std::vector<fs::path>& segments, const fs::path& run)
    {
        // This is the path of the FFmpeg program; inside this method it hides the manager member
        // of the same name.
        const fs::path ffmpeg = system_ffmpeg();
        fs::create_directories(run.parent_path());
        // The streams are probed from the first segment alone, so the list must not be empty and
        // the other segments must have the same streams.
        MergeSession session(ffmpeg, MergeInput::recording_stream(probe_media_streams(ffmpeg, segments.front())), run,
                             {}, get_logger("RecordingRecoveryTest"));
        for (const auto& segment : segments)
            session.feed_file(segment);
        session.finish();
        // Read only after finish, when all segments have gone through. Tests put this value in the
        // journal as the run's start in the source.
        return session.source_start();
    }
    std::optional<RecoveredRecording> recover(const fs::path& temp_dir)
    {
        return recover_recording(*ffmpeg, temp_dir, downloads.path() / "recording.mp4");
    }

    std::shared_ptr<FFmpegManager> ffmpeg = working_ffmpeg();
    TempDir work{"lk-recovery"};
};

// The child's side of the kill test: records until it is killed.
TEST_F(RecordingRecovery, DISABLED_ChildRecordsUntilKilled)
{
    const char* url = std::getenv(CHILD_URL);
    const char* dir = std::getenv(CHILD_DIR);
    // In an ordinary run with disabled tests switched on, the variables are missing and there is
    // nothing to record.
    if (!url || !dir)
        GTEST_SKIP() << "run by KillDuringRecording";
    config_manager().set("download_dir", std::string(dir));
    TaskManagerOptions options;
    // Ten minutes is longer than the two minutes this test can last, so this limit is not reached
    // before the kill.
    options.live_follow.quiet_minimum = 10min;
    auto manager = make_manager(ffmpeg, options);
    const std::string name = manager->create_task(url, "recording", std::nullopt, std::nullopt, {});
    ASSERT_TRUE(manager->start_task(name));
    // The sleep also limits a child that is left behind: if the parent fails before its kill, this
    // process ends by itself after two minutes.
    std::this_thread::sleep_for(120s);
    ADD_FAILURE() << "not killed";
}

#ifdef __linux__
// Starts this same test program as a child that records from the local site, kills it in the
// second run, then recovers what is on disk in this process.
TEST_F(RecordingRecovery, KillDuringRecordingLeavesEverySegmentOnDiskInAPlayableFile)
{
    // A packager that restarts after four segments: the recording has two runs.
    const HlsStream& before = hls_stream({4, 1, 1, 0});
    const HlsStream& after = hls_stream({30, 1, 1, 1});
    LiveSite site;
    LiveTrackSpec spec;
    spec.dir = "/v/";
    spec.segments = before.segments;
    spec.segments.insert(spec.segments.end(), after.segments.begin(), after.segments.end());
    spec.durations = before.durations;
    spec.durations.insert(spec.durations.end(), after.durations.begin(), after.durations.end());
    // Matches the four segments of the first stream: indexes 0 to 3 in the served list belong to
    // it, and index 4 is segment 0 of the second.
    spec.restart_at = 4;
    site.add_track(spec);
    site.start();

    const std::string url = site.url("/v/index.m3u8");
    // The link names the running test program, so the child has the same tests and code without a
    // path being configured.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string url_env = std::string(CHILD_URL) + "=" + url;
    const std::string dir_env = std::string(CHILD_DIR) + "=" + path_to_utf8(work.path());
    // The two variables come before the inherited ones because getenv takes the first match,
    // should the environment already hold these names.
    std::vector<std::string> env_text = {url_env, dir_env};
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    // The pointers refer into the strings of env_text, so they are taken only once that vector is
    // complete; growing it later would leave them dangling. The closing null marks the end of the
    // list.
    std::vector<char*> envp;
    for (auto& text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // Both options are needed: the filter picks the one child test, and without the first option a
    // DISABLED_ test would not run.
    std::vector<std::string> args_text = {self, "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=RecordingRecovery.DISABLED_ChildRecordsUntilKilled"};
    std::vector<char*> argv;
    for (auto& text : args_text)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    // Its own process group: the kill takes FFmpeg with it, as a power cut would.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why the kill can address
    // it as -child.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);

    // Into the second run by a few segments, then killed between two segments.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Eight served segments are the four of the first run and four of the second. If the deadline
    // passes first, the loop ends quietly and the check of served_before_kill fails the test.
    while (site.served(0).size() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Half a second lets the segment counted last travel from the server through the child to
    // FFmpeg.
    std::this_thread::sleep_for(500ms);
    const std::size_t served_before_kill = site.served(0).size();
    ::kill(-child, SIGKILL);
    // Waiting for the child reaps it and makes sure it has ended before its folder is searched.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that skipped, failed or ran out its sleep exits normally, and its files would then
    // say nothing about a crash.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    const auto served = site.served(0);
    ASSERT_GE(served_before_kill, 8u);

    const fs::path temp_dir = recording_folder(work.path());
    ASSERT_FALSE(temp_dir.empty()) << "no runs left behind";
    const auto recovered = recover_recording(*ffmpeg, temp_dir, work.path() / "recording.mp4");
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->file, work.path() / "recording.mp4");
    // Every segment of the first run, and of the second all but what FFmpeg
    // still held in memory (the last fragment, one segment here) and one
    // the server may have answered just before the kill.
    ASSERT_EQ(served.front(), 0u);
    // Takes off the four segments of the first run: nine served segments leave five for the
    // second.
    const std::size_t served_after = served.size() - 4;
    bool matched = false;
    // Tries the full count, then one and two fewer: with five served after the restart it tests 5,
    // 4 and 3. The bound is written as kept + 2 because served_after - 2 would wrap round for
    // small unsigned values.
    for (std::size_t kept = served_after; kept + 2 >= served_after && kept > 0 && !matched; --kept) {
        if (holds_exactly(recovered->file, {run_of(before, 0, 4), run_of(after, 0, kept)})) {
            matched = true;
            // Each segment lasts one second, so a file with four segments of the second run is 8
            // seconds long.
            EXPECT_NEAR(recovered->seconds, 4.0 + static_cast<double>(kept), 0.1);
        }
    }
    if (!matched)
        fs::copy_file(recovered->file, "/tmp/recovered_debug.mp4", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(matched)
        << "served " << served.size() << ": "
        << holds_exactly(recovered->file, {run_of(before, 0, 4), run_of(after, 0, served_after)}).message();
    // The runs go once the MP4 is there; a second start finds nothing.
    EXPECT_FALSE(fs::exists(temp_dir / "merged.parts"));
    EXPECT_FALSE(recover_recording(*ffmpeg, temp_dir, work.path() / "recording.mp4"));
}
#endif

// Two whole runs, the second with a broken tail, must give one file of all nine segments under a
// free name.
TEST_F(RecordingRecovery, TornLastFragmentIsCutOffAndTheRunsJoinedAsAtTheEnd)
{
    const HlsStream& first = hls_stream({4, 1, 1, 0});
    const HlsStream& second = hls_stream({5, 1, 1, 1});
    const fs::path parts = work.path() / "merged.parts";
    record_run(first.segments, parts / "part_0.mp4");
    record_run(second.segments, parts / "part_1.mp4");
    const fs::path torn = parts / "part_1.mp4";
    // FFmpeg killed while writing a fragment: its box says more than is there.
    {
        // Append mode keeps the whole fragments in front of the torn one. The inner block closes
        // the file, so the bytes are on disk before recovery reads it.
        std::ofstream out(torn, std::ios::binary | std::ios::app);
        // The first four bytes are a big-endian box size, 0x1388 or 5000, but only 16 bytes follow
        // the old end of the file, counting the size itself.
        const char moof[] = {0, 0, 0x13, (char)0x88, 'm', 'o', 'o', 'f', 0, 0, 0, 16, 'm', 'f', 'h', 'd'};
        out.write(moof, sizeof moof);
    }
    RecordingJournalData journal;
    journal.longest_segment = 1.0;
    // The numbers after the boundary differ per run here because the packager restarted; the 4.0
    // and 5.0 are the lengths in seconds of four and five segments.
    journal.runs = {{"part_0.mp4", RunBoundary::Discontinuity, 0, 1.4, 4.0, true},
                    {"part_1.mp4", RunBoundary::Discontinuity, 1, 1.4, 5.0, true}};
    RecordingJournal(parts).record(journal, true);
    // The name is taken: it is left as it is.
    {
        std::ofstream(downloads.path() / "recording.mp4") << "someone's file";
    }

    const auto recovered = recover(work.path());
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->file.filename(), "recording (1).mp4");
    EXPECT_TRUE(holds_exactly(recovered->file, {run_of(first, 0, 4), run_of(second, 0, 5)}));
    // 4 + 5 seconds: the torn bytes add nothing to the length.
    EXPECT_NEAR(recovered->seconds, 9.0, 0.1);
    EXPECT_EQ(read_file_bytes(downloads.path() / "recording.mp4").value_or(""), "someone's file");
    // The message must name the file really written, with its "(1)", not the name that was asked
    // for.
    EXPECT_EQ(recording_interrupted_text(*recovered),
              i18n()("recording_interrupted",
                     {{"name", std::string("recording (1).mp4")}, {"length", recording_length_text(9.0)}}));
    EXPECT_FALSE(fs::exists(parts));
}

// Segments 3 and 4 are missing. The second run must start 5 seconds after the first, as in the
// source, and not 3 seconds after it where the first run ends.
TEST_F(RecordingRecovery, RunAfterAHoleKeepsItsPlaceInTheSource)
{
    const HlsStream& stream = hls_stream({8, 1, 1});
    const fs::path parts = work.path() / "merged.parts";
    const auto start = record_run({stream.segments.begin(), stream.segments.begin() + 3}, parts / "part_0.mp4");
    const auto later = record_run({stream.segments.begin() + 5, stream.segments.end()}, parts / "part_1.mp4");
    RecordingJournalData journal;
    journal.runs = {{"part_0.mp4", RunBoundary::Discontinuity, 0, start, 3.0, true},
                    {"part_1.mp4", RunBoundary::Gap, 0, later, 3.0, true}};
    RecordingJournal(parts).record(journal, true);

    const auto recovered = recover(work.path());
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(holds_at_source_times(recovered->file, {run_of(stream, 0, 3), run_of(stream, 5, 8)}));
}

// Each track has its own parts folder and journal under one temp folder, and a single recover call
// must find both and make one file.
TEST_F(RecordingRecovery, PictureAndSoundRecordedApartArePutTogetherInSync)
{
    const SplitStream& split = split_stream(12, 4);
    for (const auto& [folder, stream] :
         {std::pair{"merged.video.parts", &split.video}, std::pair{"merged.audio.parts", &split.audio}}) {
        const fs::path parts = work.path() / folder;
        const auto start = record_run(stream->segments, parts / "part_0.mp4");
        // Both tracks carry their measured source start, which lets them be lined up; the 4.0
        // after the run is the longest segment.
        RecordingJournal(parts).record({{{"part_0.mp4", RunBoundary::Discontinuity, 0, start, 12.0, true}}, 4.0}, true);
    }
    const auto recovered = recover(work.path());
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(holds_exactly(recovered->file, {split.source}));
}

TEST_F(RecordingRecovery, ContinuedRecordingJoinsTheKeptOneWhenItsStreamsMatch)
{
    const HlsStream& kept_stream = hls_stream({4, 1, 1, 0});
    const HlsStream& more_stream = hls_stream({5, 1, 1, 1});
    // The same spec as more_stream apart from the picture size, so the size is what makes the
    // first append refuse.
    HlsStreamSpec larger{5, 1, 1, 1};
    larger.size = "320x240";
    // Makes a finished MP4 in the downloads folder from a whole stream, as a recording that ended
    // normally leaves it.
    auto plain = [&](const HlsStream& stream, const std::string& name) {
        const fs::path file = downloads.path() / name;
        ffmpeg->start_merge(file, MergeInput::single_file(run_of(stream, 0, stream.segments.size())))->finish();
        return file;
    };
    const fs::path kept = plain(kept_stream, "recording.mp4");
    const fs::path other = plain(hls_stream(larger), "recording (1).mp4");
    const auto kept_size = fs::file_size(kept);

    // Another picture size: nothing changes.
    EXPECT_FALSE(append_recording(*ffmpeg, kept, other, work.path()));
    EXPECT_EQ(fs::file_size(kept), kept_size);
    EXPECT_TRUE(fs::exists(other));

    const fs::path more = plain(more_stream, "recording (2).mp4");
    // On success the longer recording takes the kept file's name and the appended file is removed;
    // after the refusal above, both were still there.
    ASSERT_TRUE(append_recording(*ffmpeg, kept, more, work.path()));
    EXPECT_TRUE(holds_exactly(kept, {run_of(kept_stream, 0, 4), run_of(more_stream, 0, 5)}));
    EXPECT_FALSE(fs::exists(more));
}

// Nothing that plays: no file, and what is there stays.
TEST_F(RecordingRecovery, NothingPlayableGivesNoFile)
{
    const auto segments = hls_stream({4, 1, 1}).segments;
    // The label shows in the failure output, and make fills a parts folder that already exists.
    struct Case {
        std::string label;
        std::function<void(const fs::path& parts)> make;
    };
    const std::vector<Case> cases = {
        {"no journal", [](const fs::path& parts) { fs::create_directories(parts); }},
        {"a journal without runs", [](const fs::path& parts) { RecordingJournal(parts).record({}, true); }},
        {"a run cut inside its header",
         [&](const fs::path& parts) {
             record_run(segments, parts / "part_0.mp4");
             // The journal written next still claims four seconds of playable run, so recovery
             // must go by the file and not by the journal alone.
             fs::resize_file(parts / "part_0.mp4", 200);
             RecordingJournal(parts).record({{{"part_0.mp4", RunBoundary::Discontinuity, 0, 1.4, 4.0, true}}}, true);
         }},
        {"a plain run FFmpeg never finished",
         [](const fs::path& parts) {
             // Zero bytes hold no MP4 header, and the false in the journal entry marks the run as
             // not fragmented, so there are no whole fragments to keep either.
             std::ofstream(parts / "part_0.mp4") << std::string(64, '\0');
             RecordingJournal(parts).record({{{"part_0.mp4", RunBoundary::Discontinuity, 0, 1.4, 4.0, false}}}, true);
         }},
        {"a journal naming a file outside its folder",
         [&](const fs::path& parts) {
             // This run is complete and would play, so the only ground for refusing it is the path
             // that leaves the parts folder.
             record_run(segments, parts.parent_path() / "elsewhere.mp4");
             std::ofstream(parts / RecordingJournal::FILE_NAME)
                 << R"({"version":1,"runs":[{"file":"../elsewhere.mp4","fragmented":true}]})";
         }},
        {"a torn journal",
         [](const fs::path& parts) { std::ofstream(parts / RecordingJournal::FILE_NAME) << R"({"version":1,"ru)"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir temp("lk-recovery-case");
        const fs::path parts = temp.path() / "merged.parts";
        fs::create_directories(parts);
        c.make(parts);
        // Listed after make, so the count covers what the case put there. The downloads folder is
        // shared by the cases, so a file made by one of them fails the check.
        const auto before = files_in(parts);
        EXPECT_FALSE(recover_recording(*ffmpeg, temp.path(), downloads.path() / "recording.mp4"));
        EXPECT_TRUE(files_in(downloads.path()).empty());
        EXPECT_EQ(files_in(parts).size(), before.size());
    }
}

} // namespace
} // namespace larkspan::test
