/*
 * Tests how merge_segments joins transport stream segments into an MP4. Most tests write a concat
 * list, run the merge through merge_on_worker and then check the result, the ticks and the output.
 * Tests about media use the system's FFmpeg through a link in `tools`; those about arguments, exit
 * codes and timeouts put a shell script in its place. MergeLog needs no process: it feeds log text
 * straight to MergeLogReader and asks merge_failure_cause for a verdict.
 */
#include "ffmpeg_manager/concat_file.h"
#include "ffmpeg_manager/ffmpeg_manager.h"

#include "support/ffmpeg_fixtures.h"
#include "support/media_check.h"
#include "support/temp_dir.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using larkspan::FFmpegManager;
using larkspan::FFmpegManagerOptions;
using namespace larkspan::test;

namespace {

class Merge : public ::testing::Test {
protected:
    TempDir dir;
    fs::path tools = dir / "bin";

    FFmpegManagerOptions options() const
    {
        FFmpegManagerOptions o;
        o.tools_dir = tools;
        o.executable_name = "ffmpeg";
        return o;
    }
    void use_system_ffmpeg() const
    {
        const fs::path ffmpeg = system_ffmpeg();
        // ASSERT leaves only this helper, not the calling test, and it needs a function that
        // returns void.
        ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
        fs::create_directories(tools);
        fs::create_symlink(ffmpeg, tools / "ffmpeg");
    }
    // A fake FFmpeg: answers the probe, then runs `body` for the merge.
    void fake_ffmpeg(const std::string& body) const
    {
        // The probe leaves before `body` runs, so files that `body` writes record the merge alone.
        write_shell_script(tools / "ffmpeg", "[ \"$1\" = -version ] && exit 0\n" + body);
    }
    // Runs the merge on a worker thread, as a task does; collects the ticks.
    bool merge_on_worker(FFmpegManager& manager, const fs::path& list, const fs::path& output,
                         std::vector<int>* ticks = nullptr) const
    {
        bool result = false;
        std::thread worker([&] {
            // The merge must never use its log callback, so a call to it counts as a failure.
            result = manager.merge_segments(
                list, output, [](const std::string&, bool) { ADD_FAILURE() << "log callback called"; },
                [&](int tick) {
                    if (ticks)
                        ticks->push_back(tick);
                });
        });
        // After join() the caller can read `result` and the ticks without a lock.
        worker.join();
        return result;
    }
};

// Makes real segments once for the whole suite: FFmpeg encoding is the slow part.
const std::vector<fs::path>& shared_segments()
{
    static TempDir* store = new TempDir("larkspan-segments");
    // Initialised on the first call, so a run of tests that need no real media encodes nothing.
    // The reference stays valid until the process ends.
    static const std::vector<fs::path> segments = make_ts_segments(store->path() / "segs", 3);
    return segments;
}

} // namespace

TEST_F(Merge, JoinsRealSegmentsIntoAnMp4InAwkwardPaths)
{
    use_system_ffmpeg();
    // A single quote, blanks and Chinese letters in folder and file names.
    const fs::path work = dir / larkspan::path_from_utf8("o'neil 的 视频");
    std::vector<fs::path> segments;
    for (std::size_t i = 0; i < shared_segments().size(); ++i) {
        segments.push_back(work / larkspan::path_from_utf8("片段 " + std::to_string(i) + ".ts"));
        fs::create_directories(work);
        fs::copy_file(shared_segments()[i], segments.back());
    }
    const fs::path list = work / "concat.txt";
    larkspan::generate_concat_file(work, list, segments);
    const fs::path output = work / larkspan::path_from_utf8("输出 'final'.mp4");

    FFmpegManager manager({}, options());
    std::vector<int> ticks;
    ASSERT_TRUE(merge_on_worker(manager, list, output, &ticks));

    EXPECT_NE(probe_media(output).format_name.find("mp4"), std::string::npos);
    EXPECT_TRUE(holds_exactly(output, {joined_file(shared_segments(), ".ts")}));
    // Ticks count up from 0 without a gap. Their number is left open, as a quick merge may end
    // before the first one.
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], static_cast<int>(i));
}

TEST_F(Merge, MissingSegmentOrEmptyListFails)
{
    use_system_ffmpeg();
    FFmpegManager manager({}, options());
    const fs::path list = dir / "concat.txt";
    const fs::path missing = dir / "segment_9999.ts";
    const auto& seg = shared_segments();
    // FFmpeg alone would exit with 0 for any but a missing first segment.
    for (const auto& segments : {std::vector<fs::path>{missing, seg[0]}, std::vector<fs::path>{seg[0], missing, seg[1]},
                                 std::vector<fs::path>{seg[0], seg[1], missing}}) {
        larkspan::generate_concat_file(dir.path(), list, segments);
        EXPECT_FALSE(merge_on_worker(manager, list, dir / "out.mp4"));
    }

    const fs::path empty_dir = dir / "empty";
    fs::create_directories(empty_dir);
    // The folder has no segments, so the fallback scan writes an empty list, and the merge must
    // refuse it.
    larkspan::generate_concat_file(empty_dir, empty_dir / "concat.txt");
    EXPECT_FALSE(merge_on_worker(manager, empty_dir / "concat.txt", dir / "out2.mp4"));
}

TEST_F(Merge, UnavailableFfmpegStartsNothing)
{
    // Nothing was put into `tools`, so the probe says no. Without a tick, the wait for a merge was
    // never entered.
    FFmpegManager manager({}, options());
    std::vector<int> ticks;
    EXPECT_FALSE(merge_on_worker(manager, dir / "concat.txt", dir / "out.mp4", &ticks));
    EXPECT_TRUE(ticks.empty());
}

TEST_F(Merge, PassesTheExactArgumentListAndFeedsTheSegmentsInOrder)
{
    // FFmpeg reads the segments as one byte stream from a pipe of ours,
    // never from our own standard input.
    const fs::path args = dir / "args.txt";
    const fs::path input = dir / "input.bin";
    // Writes each argument on a line of its own, so a wrongly split one would show. cat then
    // copies standard input until its end, so the fake exits only after the manager has closed its
    // side of the pipe.
    fake_ffmpeg("for a in \"$@\"; do echo \"$a\" >> '" + args.string() + "'; done\ncat > '" + input.string() +
                "'\nexit 0");
    std::vector<fs::path> segments;
    for (int i = 0; i < 3; ++i) {
        segments.push_back(dir / ("s" + std::to_string(i) + ".ts"));
        // One transport stream packet: the sync byte 0x47 and 187 bytes of filling, 188 in all.
        // The letter differs by segment, so a wrong order would show in the joined input.
        write_file(segments.back(), std::string(1, '\x47') + std::string(187, static_cast<char>('a' + i)));
    }
    larkspan::generate_concat_file(dir.path(), dir / "concat.txt", segments);
    FFmpegManager manager({}, options());
    // A fake that reports no streams has made no video: never a success.
    EXPECT_FALSE(merge_on_worker(manager, dir / "concat.txt", "/o/out put.mp4"));
    // The blank in the output path must survive as part of one argument. The "?" in both maps lets
    // an input without video or without audio pass, "copy" avoids encoding again, and "level+info"
    // adds the "[info]" and "[error]" marks that MergeLogReader works with.
    EXPECT_EQ(read_file(args), "-hide_banner\n-nostdin\n-nostats\n-loglevel\nlevel+info\n-probesize\n32M\n"
                               "-analyzeduration\n5M\n-i\npipe:0\n-map\n0:v?\n-map\n"
                               "0:a?\n-c\ncopy\n-f\nmp4\n-y\n/o/out put.mp4\n");
    EXPECT_EQ(read_file(input), read_file(segments[0]) + read_file(segments[1]) + read_file(segments[2]));
}

TEST_F(Merge, NonZeroExitFails)
{
    fake_ffmpeg("cat > /dev/null; exit 3");
    FFmpegManager manager({}, options());
    EXPECT_FALSE(merge_on_worker(manager, "/l/concat.txt", "/o/out.mp4"));
}

TEST_F(Merge, SegmentThatIsNoMediaFailsTheMerge)
{
    use_system_ffmpeg();
    const auto& seg = shared_segments();
    const fs::path page = dir / "segment_0001.ts";
    write_file(page, "<!DOCTYPE html><html><body>403 Forbidden</body></html>");
    // Segment 1 is replaced by an error page saved as a segment. The good ones around it must not
    // turn the merge into a success with a hole.
    larkspan::generate_concat_file(dir.path(), dir / "concat.txt", {seg[0], page, seg[2]});
    FFmpegManager manager({}, options());
    EXPECT_FALSE(merge_on_worker(manager, dir / "concat.txt", dir / "out.mp4"));
    EXPECT_FALSE(fs::exists(dir / "out.mp4")); // no partial output left
}

TEST(MergeLog, ReadsStreamsErrorsAndLateStreams)
{
    larkspan::MergeLogReader reader;
    // Chunks end mid-line, as pipe reads do.
    reader.add("[info] Input #0, mpegts, from 'pipe:0':\n[info]   Stream #0:0[0x100]: Video: h264, yuv420p\n[in");
    reader.add("fo]   Stream #0:1[0x101](eng): Audio: aac (LC), 44100 Hz\n"
               "[h264 @ 0x1] [error] non-existing PPS 0 referenced\n"
               "[info] Output #0, mp4, to 'out.mp4':\n[info]   Stream #0:0: Video: h264\n");
    reader.finish();
    // A stream line counts for the input or the output depending on which header came last. Here
    // that gives video and audio going in but only video coming out, which is a failure even with
    // exit code 0.
    const larkspan::MergeReport& report = reader.report();
    EXPECT_EQ(report.input_video, 1);
    EXPECT_EQ(report.input_audio, 1);
    EXPECT_EQ(report.output_video, 1);
    EXPECT_EQ(report.output_audio, 0);
    EXPECT_TRUE(report.errors.empty()); // a decoder's complaint while probing is no merge error
    EXPECT_FALSE(larkspan::merge_failure_cause(report, 0).empty()); // the audio is missing

    larkspan::MergeLogReader late;
    // The streams match and the exit code is 0, so the warning alone decides. A stream that turns
    // up after the output was set up is not in the file.
    late.add("[info] Input #0, mpegts, from 'pipe:0':\n[info]   Stream #0:0[0x100]: Video: h264\n"
             "[info] Output #0, mp4, to 'o.mp4':\n[info]   Stream #0:0: Video: h264\n"
             "[warning] New audio stream 0:1 at pos:9000 and DTS:4s\n");
    late.finish();
    EXPECT_FALSE(larkspan::merge_failure_cause(late.report(), 0).empty());

    larkspan::MergeLogReader fatal;
    // An error without a component such as "[h264 @ 0x1]" in front does count, and its text must
    // reach the cause.
    fatal.add("[error] pipe:0: Invalid data found when processing input\n");
    fatal.finish();
    EXPECT_NE(larkspan::merge_failure_cause(fatal.report(), 1).find("Invalid data"), std::string::npos);
}

TEST_F(Merge, OverrunningFfmpegIsKilled)
{
    const fs::path pid_file = dir / "pid";
    // exec turns the shell into sleep under the same process id, so the id in the file is that of
    // the process to be killed.
    fake_ffmpeg("echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
    FFmpegManagerOptions o = options();
    o.merge_timeout = 600ms;
    o.merge_poll_interval = 50ms;
    FFmpegManager manager({}, o);
    std::vector<int> ticks;
    const auto start = std::chrono::steady_clock::now();

    EXPECT_FALSE(merge_on_worker(manager, "/l/concat.txt", "/o/out.mp4", &ticks));

    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // 600 ms at 50 ms a poll allows about 12 ticks; asking for 5 leaves room for a slow machine.
    EXPECT_GE(ticks.size(), 5u);
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    // A killed process keeps its /proc entry until its parent has waited for it, so this checks
    // for both.
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}
