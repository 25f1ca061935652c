#include "ffmpeg_manager/concat_file.h"
#include "ffmpeg_manager/ffmpeg_manager.h"

#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
        ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
        fs::create_directories(tools);
        fs::create_symlink(ffmpeg, tools / "ffmpeg");
    }
    // A fake FFmpeg: answers the probe, then runs `body` for the merge.
    void fake_ffmpeg(const std::string& body) const
    {
        write_shell_script(tools / "ffmpeg", "[ \"$1\" = -version ] && exit 0\n" + body);
    }
    // Runs the merge on a worker thread, as a task does; collects the ticks.
    bool merge_on_worker(FFmpegManager& manager, const fs::path& list, const fs::path& output,
                         std::vector<int>* ticks = nullptr) const
    {
        bool result = false;
        std::thread worker([&] {
            result = manager.merge_segments(
                list, output, [](const std::string&, bool) { ADD_FAILURE() << "log callback called"; },
                [&](int tick) {
                    if (ticks)
                        ticks->push_back(tick);
                });
        });
        worker.join();
        return result;
    }
};

// Makes real segments once for the whole suite: FFmpeg encoding is the slow part.
const std::vector<fs::path>& shared_segments()
{
    static TempDir* store = new TempDir("larkspan-segments");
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

    const MediaInfo info = probe_media(output);
    EXPECT_NE(info.format_name.find("mp4"), std::string::npos);
    EXPECT_EQ(info.video_streams, 1);
    EXPECT_EQ(info.audio_streams, 1);
    EXPECT_NEAR(info.duration_seconds, 3.0, 0.5);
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
    larkspan::generate_concat_file(empty_dir, empty_dir / "concat.txt");
    EXPECT_FALSE(merge_on_worker(manager, empty_dir / "concat.txt", dir / "out2.mp4"));
}

TEST_F(Merge, UnavailableFfmpegStartsNothing)
{
    FFmpegManager manager({}, options());
    std::vector<int> ticks;
    EXPECT_FALSE(merge_on_worker(manager, dir / "concat.txt", dir / "out.mp4", &ticks));
    EXPECT_TRUE(ticks.empty());
}

TEST_F(Merge, PassesTheExactArgumentList)
{
    const fs::path args = dir / "args.txt";
    fake_ffmpeg("for a in \"$@\"; do echo \"$a\" >> '" + args.string() + "'; done\nexit 0");
    FFmpegManager manager({}, options());
    ASSERT_TRUE(merge_on_worker(manager, "/l/concat.txt", "/o/out put.mp4"));
    EXPECT_EQ(read_file(args), "-probesize\n32M\n-analyzeduration\n5M\n-fflags\nnobuffer\n-f\nconcat\n"
                               "-safe\n0\n-i\n/l/concat.txt\n-c\ncopy\n-y\n/o/out put.mp4\n");
}

TEST_F(Merge, NonZeroExitFails)
{
    fake_ffmpeg("exit 3");
    FFmpegManager manager({}, options());
    EXPECT_FALSE(merge_on_worker(manager, "/l/concat.txt", "/o/out.mp4"));
}

TEST_F(Merge, ReadsNothingFromOurStandardInput)
{
    // A "q" waiting on our standard input would end a real FFmpeg early.
    fake_ffmpeg("if read line; then exit 9; fi\nexit 0");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "q\n", 2), 2);
    close(fds[1]);
    const int saved_stdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);

    FFmpegManagerOptions o = options();
    o.merge_timeout = 10s; // a child waiting on an open input would hang until then
    FFmpegManager manager({}, o);
    const bool merged = merge_on_worker(manager, "/l/concat.txt", "/o/out.mp4");

    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    EXPECT_TRUE(merged);
}

TEST_F(Merge, OverrunningFfmpegIsKilled)
{
    const fs::path pid_file = dir / "pid";
    fake_ffmpeg("echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
    FFmpegManagerOptions o = options();
    o.merge_timeout = 600ms;
    o.merge_poll_interval = 50ms;
    FFmpegManager manager({}, o);
    std::vector<int> ticks;
    const auto start = std::chrono::steady_clock::now();

    EXPECT_FALSE(merge_on_worker(manager, "/l/concat.txt", "/o/out.mp4", &ticks));

    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_GE(ticks.size(), 5u);
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}
