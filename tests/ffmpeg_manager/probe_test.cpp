/*
 * Tests how FFmpegManager finds out whether FFmpeg can be used: it runs the executable in `tools`
 * with -version once and keeps the answer for the life of that manager, unless an installation
 * intervenes. The fake scripts log each run in `runs`, which lets a test tell a cached answer from
 * a new probe. The last two tests check the default path and the download sources instead.
 */
#include "constants/constants.h"
#include "constants/ffmpeg_sources.h"
#include "ffmpeg_manager/ffmpeg_manager.h"

#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QSysInfo>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using larkspan::FFmpegManager;
using larkspan::FFmpegManagerOptions;
using namespace larkspan::test;

namespace {

class Probe : public ::testing::Test {
protected:
    TempDir dir;
    fs::path tools = dir / "bin";
    fs::path runs = dir / "runs.log";

    FFmpegManagerOptions options(std::chrono::milliseconds probe_timeout = 15000ms) const
    {
        FFmpegManagerOptions o;
        o.tools_dir = tools;
        o.executable_name = "ffmpeg";
        o.probe_timeout = probe_timeout;
        return o;
    }
    // A fake ffmpeg that notes each run, then runs `rest`.
    void fake_ffmpeg(const std::string& rest) const
    {
        // The log line comes first, so a run is counted even if `rest` hangs or kills the shell.
        write_shell_script(tools / "ffmpeg", "echo \"$@\" >> '" + runs.string() + "'\n" + rest);
    }
    int run_count() const
    {
        const std::string log = read_file(runs);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
};

} // namespace

TEST_F(Probe, ExitCodeDecides)
{
    struct Case {
        const char* script;
        bool available;
    };
    // Each script needs a new manager, as an old one would repeat its cached answer. The log is
    // kept between rounds and ends with three lines. The last script dies from a signal, which
    // must not pass for exit code 0.
    for (const Case& c : {Case{"exit 0", true}, Case{"exit 1", false}, Case{"kill -SEGV $$", false}}) {
        fake_ffmpeg(c.script);
        FFmpegManager manager({}, options());
        EXPECT_EQ(manager.is_ffmpeg_available(), c.available) << c.script;
    }
    EXPECT_EQ(read_file(runs), "-version\n-version\n-version\n");
}

TEST_F(Probe, MissingExecutableRunsNothingAndIsCached)
{
    FFmpegManager manager({}, options());
    EXPECT_EQ(manager.ffmpeg_path, tools / "ffmpeg");
    EXPECT_FALSE(manager.is_ffmpeg_available());
    fake_ffmpeg("exit 0"); // turns up by other means: the cached answer stays
    EXPECT_FALSE(manager.is_ffmpeg_available());
    // The script logs every run, so a missing log proves that the second answer came from the
    // cache.
    EXPECT_FALSE(fs::exists(runs));
}

TEST_F(Probe, AnswerIsCachedPerManager)
{
    fake_ffmpeg("exit 0");
    FFmpegManager manager({}, options());
    EXPECT_TRUE(manager.is_ffmpeg_available());
    // From here a new probe would say no, so the first manager's yes can only be the cached one.
    fake_ffmpeg("exit 1");
    EXPECT_TRUE(manager.is_ffmpeg_available());
    EXPECT_EQ(run_count(), 1);
    FFmpegManager other({}, options());
    EXPECT_FALSE(other.is_ffmpeg_available()); // its own cache
}

TEST_F(Probe, HangingExecutableIsKilledAndCountsAsAvailable)
{
    const fs::path pid_file = dir / "pid";
    fake_ffmpeg("echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
    // The probe gives up after 300 ms while the script would sleep for 60 s. Running out of time
    // counts as available, unlike a failed start or a non-zero exit.
    FFmpegManager manager({}, options(300ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager.is_ffmpeg_available());
    // Well below the 60 s of the sleep, so the probe cannot have waited for the script to end by
    // itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))); // killed and reaped
}

TEST_F(Probe, FilesThatCannotRunAreUnavailable)
{
    write_file(tools / "ffmpeg", "#!/bin/sh\nexit 0\n"); // not executable
    EXPECT_FALSE(FFmpegManager({}, options()).is_ffmpeg_available());

    // This time the file may be executed but is no valid program, so the start itself fails. The
    // literal is split to keep the E out of the hex escape.
    write_file(tools / "ffmpeg", "\x7f"
                                 "ELF garbage");
    fs::permissions(tools / "ffmpeg", static_cast<fs::perms>(0755));
    EXPECT_FALSE(FFmpegManager({}, options()).is_ffmpeg_available());

    fs::remove(tools / "ffmpeg");
    fs::create_directories(tools / "ffmpeg"); // a folder of that name
    EXPECT_FALSE(FFmpegManager({}, options()).is_ffmpeg_available());
}

TEST_F(Probe, WorksOnAWorkerThreadWithoutEventLoop)
{
    fake_ffmpeg("exit 0");
    FFmpegManager manager({}, options());
    bool answer = false;
    // A plain std::thread runs no Qt event loop, so the probe must not depend on one to learn that
    // the process has ended.
    std::thread worker([&] { answer = manager.is_ffmpeg_available(); });
    worker.join();
    EXPECT_TRUE(answer);
}

TEST(FFmpegSources, DefaultsComeFromTheConstants)
{
    const auto& c = larkspan::consts();
    FFmpegManager manager;
    EXPECT_EQ(manager.ffmpeg_path, c.TOOLS_DIR / c.FFMPEG_EXECUTABLE);
    EXPECT_FALSE(fs::exists(c.TOOLS_DIR)); // constructing creates nothing
    // Linux has one key per CPU architecture, such as "linux-x86_64", while Windows and macOS have
    // a single key each.
    const std::string key =
        larkspan::ffmpeg_source_key(larkspan::current_os(), QSysInfo::currentCpuArchitecture().toStdString());
    // at() throws for an unknown key, so a platform without a source fails the test instead of
    // comparing with an empty URL.
    EXPECT_EQ(manager.get_ffmpeg_url(), c.FFMPEG_DOWNLOAD_URLS.at(key));
}

TEST(FFmpegSources, EverySourceHasAnHttpsArchiveAndDigest)
{
    const auto digests = larkspan::ffmpeg_digest_urls();
    // Both maps must hold each of these keys; at() throws if one is missing, which also fails the
    // test.
    for (const char* key : {"windows", "macos", "linux-x86_64", "linux-arm64"}) {
        EXPECT_TRUE(larkspan::ffmpeg_archive_urls().at(key).starts_with("https://")) << key;
        EXPECT_TRUE(digests.at(key).starts_with("https://")) << key;
    }
}
