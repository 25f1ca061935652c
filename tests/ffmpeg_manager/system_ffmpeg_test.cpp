// An FFmpeg of the system's, found on the search path: the fallback when
// none can be provisioned, and all that a package build ever uses.
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "ffmpeg_manager/system_ffmpeg.h"
#include "logger/logger.h"

#include "support/ffmpeg_fixtures.h"
#include "support/local_http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>

namespace fs = std::filesystem;
using namespace larkspan;
using namespace larkspan::test;

namespace {

TEST(SystemFFmpeg, SearchPathPerSystem)
{
    EXPECT_EQ(ffmpeg_executable_name(OsKind::Windows), "ffmpeg.exe");
    EXPECT_EQ(ffmpeg_executable_name(OsKind::MacOS), "ffmpeg");
    EXPECT_EQ(ffmpeg_executable_name(OsKind::Other), "ffmpeg");
    EXPECT_EQ(search_path_dirs(OsKind::Other, "/usr/local/bin::/usr/bin:"),
              (std::vector<fs::path>{"/usr/local/bin", "/usr/bin"}));
    EXPECT_EQ(search_path_dirs(OsKind::Windows, R"(C:\Windows;"C:\Program Files\ffmpeg\bin";;D:\tools)"),
              (std::vector<fs::path>{R"(C:\Windows)", R"(C:\Program Files\ffmpeg\bin)", R"(D:\tools)"}));
    EXPECT_TRUE(search_path_dirs(OsKind::Other, "").empty());

    const auto found = find_on_search_path(OsKind::Other, "/a:/b:/c", "ffmpeg",
                                           [](const fs::path& p) { return p == "/b/ffmpeg" || p == "/c/ffmpeg"; });
    EXPECT_EQ(found, fs::path("/b/ffmpeg"));
    EXPECT_FALSE(find_on_search_path(OsKind::Other, "/a", "ffmpeg", [](const fs::path&) { return false; }));
}

TEST(SystemFFmpeg, OnlyAnExecutableFileCounts)
{
    TempDir dir;
    write_shell_script(dir / "runs", "exit 0\n");
    write_file(dir / "plain", "not a program");
    fs::create_directories(dir / "folder");
    EXPECT_TRUE(is_executable_file(dir / "runs"));
    EXPECT_FALSE(is_executable_file(dir / "plain"));
    EXPECT_FALSE(is_executable_file(dir / "folder"));
    EXPECT_FALSE(is_executable_file(dir / "missing"));
}

class Fallback : public ::testing::Test {
protected:
    FFmpegManagerOptions options(const std::string& search_path) const
    {
        FFmpegManagerOptions o;
        o.tools_dir = dir / "tools";
        o.executable_name = "ffmpeg";
        o.download_url = "http://127.0.0.1:9/ffmpeg.zip";
        o.digest_url = "http://127.0.0.1:9/ffmpeg.zip.sha256";
        o.search_path = search_path;
        o.system_only = false;
        return o;
    }

    TempDir dir;
    fs::path broken = dir / "broken";
    fs::path working = dir / "working";
};

// The FFmpeg on the path is the one a shell would run, the first; it must
// pass the same check as a provisioned one.
TEST_F(Fallback, AfterAFailedDownloadAnFFmpegOnThePathThatPassesTheCheckIsUsed)
{
    write_shell_script(broken / "ffmpeg", "exit 1\n");
    write_shell_script(working / "ffmpeg", "exit 0\n");
    {
        FFmpegManager manager({}, options(broken.string() + ":" + working.string()));
        EXPECT_FALSE(manager.is_ffmpeg_available()) << "the provisioned one comes first";
        EXPECT_FALSE(manager.ensure_ffmpeg()) << "the first one on the path fails the check";
    }
    FFmpegManager manager({}, options(working.string() + ":" + broken.string()));
    EXPECT_TRUE(manager.ensure_ffmpeg());
    EXPECT_EQ(manager.ffmpeg_path, working / "ffmpeg");
    EXPECT_TRUE(manager.is_ffmpeg_available());
    EXPECT_FALSE(fs::exists(dir / "tools" / "ffmpeg")) << "nothing is copied";
}

TEST_F(Fallback, APackageBuildNeverDownloads)
{
    LocalHttpServer server;
    std::atomic<int> requests{0};
    server.server().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.status = 404;
    });
    server.start();
    FFmpegManagerOptions o = options("");
    o.download_url = server.url("/ffmpeg.zip");
    o.digest_url = server.url("/ffmpeg.zip.sha256");
    o.system_only = true;
    write_shell_script(dir / "tools" / "ffmpeg", "exit 0\n"); // even a provisioned one is not used
    {
        FFmpegManager manager({}, o);
        EXPECT_FALSE(manager.is_ffmpeg_available());
        EXPECT_FALSE(manager.ensure_ffmpeg());
        EXPECT_FALSE(manager.download_ffmpeg());
    }
    EXPECT_EQ(requests.load(), 0);

    write_shell_script(working / "ffmpeg", "exit 0\n");
    o.search_path = working.string();
    FFmpegManager manager({}, o);
    EXPECT_TRUE(manager.is_ffmpeg_available());
    EXPECT_EQ(manager.ffmpeg_path, working / "ffmpeg");
}

// What both programs do on Linux: a provisioned FFmpeg that works, else the
// system's that passes the check, before any download; the log says which.
TEST_F(Fallback, SystemFirstIsTriedBeforeAnyDownload)
{
    LocalHttpServer server;
    std::atomic<int> requests{0};
    server.server().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.status = 404;
    });
    server.start();
    FFmpegManagerOptions o = options(broken.string() + ":" + working.string());
    o.download_url = server.url("/ffmpeg.zip");
    o.digest_url = server.url("/ffmpeg.zip.sha256");
    o.system_first = true;
    write_shell_script(broken / "ffmpeg", "exit 1\n");
    write_shell_script(working / "ffmpeg", "exit 0\n");
    const fs::path provisioned = dir / "tools" / "ffmpeg";
    struct Case {
        const char* provisioned; // script body; empty: none there
        std::string search_path;
        bool available;
        fs::path used;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"", working.string(), true, working / "ffmpeg", "使用系统的 FFmpeg: "},
        {"exit 1\n", working.string(), true, working / "ffmpeg", "使用系统的 FFmpeg: "},
        {"exit 0\n", working.string(), true, provisioned, "使用工具目录中的 FFmpeg: "},
        {"", broken.string(), false, provisioned, "PATH 中的 FFmpeg 未通过检查: "},
    };
    for (const auto& c : cases) {
        fs::remove(provisioned);
        if (*c.provisioned)
            write_shell_script(provisioned, c.provisioned);
        o.search_path = c.search_path;
        LogCapture log(get_logger("FFmpegManager"));
        FFmpegManager manager({}, o);
        EXPECT_EQ(manager.is_ffmpeg_available(), c.available) << c.search_path;
        EXPECT_EQ(manager.ffmpeg_path, c.used);
        EXPECT_TRUE(log.sink().contains(c.log)) << c.log;
    }
    EXPECT_EQ(requests.load(), 0);
    EXPECT_EQ(FFmpegManagerOptions::for_programs().system_first, current_system_name() == "Linux");
}

} // namespace
