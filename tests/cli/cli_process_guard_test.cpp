// What a larkspan-dl run never leaks or loses: the user's header values stay
// out of its outputs and its log, a playlist's control characters stay off
// the terminal, a reader that goes away or a signal costs no download, and an
// interruption ends a hanging read of a master playlist at once.
#include "cli/cli_process.h"

#include "support/local_http_server.h"
#include "support/media_check.h"
#include "task_manager/live_site.h"

#include <QByteArray>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;

// Serves a finished stream's files, `delay` before each segment; remembers
// each request's headers of the names asked for.
class SlowOrigin {
public:
    SlowOrigin(const HlsStream& stream, std::chrono::milliseconds delay, std::vector<std::string> header_names = {})
        : stream_(stream), header_names_(std::move(header_names))
    {
        server.server().Get(".*", [this, delay](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& name : header_names_)
                    seen_[name].push_back(request.get_header_value(name));
            }
            const fs::path file = stream_.playlist.parent_path() / request.path.substr(1);
            if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            if (file.extension() == ".ts")
                std::this_thread::sleep_for(delay);
            response.set_content(read_file(file), "application/octet-stream");
        });
        server.start();
    }
    std::string playlist_url() const { return server.url("/" + stream_.playlist.filename().string()); }
    std::vector<std::string> seen(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        return seen_.contains(name) ? seen_.at(name) : std::vector<std::string>();
    }

    LocalHttpServer server;

private:
    const HlsStream& stream_;
    std::vector<std::string> header_names_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> seen_;
};

QString arg(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string base64url(const std::string& text)
{
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

class CliGuard : public ::testing::Test {
protected:
    CliHome home;
};

TEST_F(CliGuard, HeaderValuesReachTheOriginAndNeitherTheOutputNorTheLog)
{
    const HlsStream& stream = hls_stream({});
    SlowOrigin origin(stream, 0ms, {"X-Plain", "X-Id", "X-Link"});
    // Names that look like no secret; a value that JSON escapes; one too short
    // to hide wherever it occurs; one from a link, read before the options.
    const std::string plain = "pl\"ain\\value-31";
    const std::string link = "larkspan://download?url=" + base64url(origin.playlist_url()) +
                             "&headers=" + base64url("X-Link: link-value-77");
    CliProcess run(home, {"--json", "-H", arg("X-Plain: " + plain), "-H", "X-Id: 42", arg(link)});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    ASSERT_FALSE(origin.seen("X-Plain").empty());
    for (const auto& name : {"X-Plain", "X-Id", "X-Link"})
        for (const auto& sent : origin.seen(name))
            EXPECT_EQ(sent, std::string(name) == "X-Plain" ? plain
                            : std::string(name) == "X-Id"  ? "42"
                                                           : "link-value-77");
    for (const auto& line : run.lines())
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;

    const std::string log = home.log_text();
    // The log tells what was sent, each value hidden.
    EXPECT_NE(log.find("X-Id: (hidden)"), std::string::npos) << log;
    EXPECT_NE(log.find("X-Link: (hidden)"), std::string::npos) << log;
    EXPECT_NE(run.output().find("X-Id: (hidden)"), std::string::npos) << run.output();
    const std::string escaped = nlohmann::json(plain).dump();
    for (const std::string& text : {run.output(), run.errors(), log})
        for (const std::string& secret :
             {plain, escaped.substr(1, escaped.size() - 2), std::string("link-value-77"), std::string("X-Id: 42")})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

TEST_F(CliGuard, ListEscapesTheControlCharactersOfThePlaylist)
{
    LocalHttpServer server;
    server.server().Get("/master.m3u8", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\x1b[2J\",LANGUAGE=\"e\x07n\",NAME=\"Eng\x1b]0;t\x07"
            "lish\xc2\x9b\",CHARACTERISTICS=\"public.\x08x\",URI=\"a\x1b[31m.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"avc1\x1b[1m\",AUDIO=\"aud\x1b[2J\"\n"
            "v.m3u8\n",
            "application/vnd.apple.mpegurl");
    });
    server.start();
    CliProcess run(home, {"--list", arg(server.url("/master.m3u8"))});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    ASSERT_EQ(run.lines().size(), 4u) << run.output(); // heading, variant, rendition, the mark's key
    const std::string out = run.output();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << i << ": " << out;
        // No C1 control (U+0080..U+009F) either.
        ASSERT_FALSE(c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xa0) << out;
    }
    EXPECT_NE(out.find("  e\\x07n  "), std::string::npos) << out;
    EXPECT_NE(out.find("--audio e\\x07n"), std::string::npos) << out;
    EXPECT_NE(out.find("  avc1\\x1b[1m  "), std::string::npos) << out;
    EXPECT_NE(out.find("  Eng\\x1b]0;t\\x07"), std::string::npos) << out;
    EXPECT_NE(out.find("\\u009b"), std::string::npos) << out;
}

TEST_F(CliGuard, AReaderThatGoesAwayCostsNoDownload)
{
    const HlsStream& stream = hls_stream({8, 1, 1});
    SlowOrigin origin(stream, 250ms);
    const fs::path file = home.downloads() / "piped.mp4";
    // The pipe closes after the first line, while much is still to say.
    CliProcess run(home, {"-j", "1", "-o", arg(file.string()), arg(origin.playlist_url())}, {}, true);
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();
    EXPECT_EQ(run.lines().size(), 1u) << run.output();
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
    EXPECT_TRUE(leftover_folders(home.downloads()).empty());
}

// Writes an FFmpeg that takes 3 s more to end a recording's feed (its input
// on a pipe): the recording's final merge lasts long enough to be interrupted.
fs::path slow_feed_ffmpeg(const fs::path& dir)
{
    const QString real = QStandardPaths::findExecutable("ffmpeg");
    fs::create_directories(dir);
    write_file(dir / "ffmpeg", "#!/bin/sh\n"
                               "case \" $* \" in\n"
                               "*\" pipe:0 \"*) \"" +
                                   real.toStdString() +
                                   "\" \"$@\"; status=$?; sleep 3; exit $status ;;\n"
                                   "esac\n"
                                   "exec \"" +
                                   real.toStdString() + "\" \"$@\"\n");
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
    return dir;
}

TEST_F(CliGuard, FirstInterruptionDuringTheRecordingsFinalMergeKeepsIt)
{
    const HlsStream& stream = hls_stream({6, 1, 1});
    LiveSite site(500ms);
    LiveTrackSpec spec;
    spec.dir = "/v/";
    spec.segments = stream.segments;
    spec.durations = stream.durations;
    spec.end_list = true; // the recording ends by itself, then is merged
    site.add_track(spec);
    site.start();
    const fs::path tools = slow_feed_ffmpeg(home.home() / "slow-bin");
    CliProcess run(home, {"--json", arg(site.url("/v/index.m3u8"))},
                   {{"PATH", arg(tools.string() + ":" + qEnvironmentVariable("PATH").toStdString())}});
    ASSERT_TRUE(run.event_until(
        "state", [](const auto& e) { return e["state"] == "merging"; }, 60s))
        << run.output();
    run.send_signal(SIGINT);
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    const auto result = run.event_until(
        "result", [](const auto& e) { return e["state"] == "completed"; }, 0ms);
    ASSERT_TRUE(result) << run.output();
    const auto served = site.served(0);
    ASSERT_FALSE(served.empty());
    const auto first = stream.segments.begin() + static_cast<std::ptrdiff_t>(served.front());
    EXPECT_TRUE(
        holds_exactly((*result)["file"].get<std::string>(), {joined_file({first, stream.segments.end()}, ".ts")}));
    EXPECT_TRUE(leftover_folders(home.downloads()).empty());
}

TEST_F(CliGuard, InterruptionEndsAHangingMasterReadAtOnce)
{
    std::atomic<bool> released{false};
    LocalHttpServer server;
    server.server().Get(".*", [&released](const httplib::Request&, httplib::Response& response) {
        for (int i = 0; i < 400 && !released.load(); ++i)
            std::this_thread::sleep_for(50ms);
        response.status = 404;
    });
    server.start();
    for (const QStringList& options : {QStringList{"--list"}, QStringList{"-q", "720p"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const int before = server.total_requests();
        CliProcess run(home, options + QStringList{arg(server.url("/master.m3u8"))});
        for (int i = 0; i < 200 && server.total_requests() == before; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_GT(server.total_requests(), before);
        const auto signalled = std::chrono::steady_clock::now();
        run.send_signal(SIGINT);
        EXPECT_EQ(run.finish(10s), 130) << run.output() << run.errors();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    }
    released = true;
}

} // namespace
} // namespace larkspan::test
