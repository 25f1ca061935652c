// larkspan-dl as users run it: a child process against origins on
// 127.0.0.1, its exit status, its output and the file it writes.
#include "cli/cli_process.h"

#include "i18n/i18n.h"
#include "support/choice_site.h"
#include "support/local_http_server.h"
#include "support/media_check.h"
#include "task_manager/live_site.h"
#include "task_manager/recording_text.h"
#include "utils/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;

// A finished stream served from its files, after `delay` per segment;
// remembers the headers of each request.
class StreamOrigin {
public:
    explicit StreamOrigin(const HlsStream& stream, std::chrono::milliseconds delay = 0ms) : stream_(stream)
    {
        server.server().Get(".*", [this, delay](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                cookies_.push_back(request.get_header_value("Cookie"));
                tokens_.push_back(request.get_header_value("X-Token"));
            }
            const fs::path file = stream_.playlist.parent_path() / request.path.substr(1);
            if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            if (file.extension() == ".ts")
                std::this_thread::sleep_for(delay);
            response.set_content(read_file(file),
                                 file.extension() == ".ts" ? "video/mp2t" : "application/vnd.apple.mpegurl");
        });
        server.start();
    }
    std::string playlist_url() const { return server.url("/" + stream_.playlist.filename().string()); }
    std::vector<std::string> cookies() const
    {
        std::lock_guard lock(mutex_);
        return cookies_;
    }
    std::vector<std::string> tokens() const
    {
        std::lock_guard lock(mutex_);
        return tokens_;
    }

    LocalHttpServer server;

private:
    const HlsStream& stream_;
    mutable std::mutex mutex_;
    std::vector<std::string> cookies_;
    std::vector<std::string> tokens_;
};

class CliRun : public ::testing::Test {
protected:
    CliHome home;
};

TEST_F(CliRun, PlainStreamGivesExactlyItsPacketsAndNamesTheFile)
{
    const HlsStream& stream = hls_stream({});
    StreamOrigin origin(stream);
    const std::string settings = home.settings_text();
    CliProcess run(home, {"-o", QString::fromStdString((home.downloads() / "film.mp4").string()),
                          QString::fromStdString(origin.playlist_url())});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    const fs::path file = home.downloads() / "film.mp4";
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines().back().rfind("Saved " + file.string() + " (", 0), 0u) << run.output();
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
    // Not a terminal: plain lines without control characters.
    for (const auto& line : run.lines())
        for (const unsigned char c : line)
            ASSERT_GE(c, 0x20u) << line;
    EXPECT_EQ(home.settings_text(), settings); // never written
    EXPECT_TRUE(leftover_folders(home.downloads()).empty());
}

TEST_F(CliRun, SeveralUrlsWaitForTheTaskLimitAndAllComplete)
{
    const HlsStream& stream = hls_stream({});
    StreamOrigin origin(stream);
    const QString url = QString::fromStdString(origin.playlist_url());
    // The settings' limit is one task at a time: the others wait their turn.
    CliProcess run(home, {url, url + "?second", url + "?third"});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    std::vector<fs::path> saved;
    for (const auto& line : run.lines())
        if (line.rfind("Saved ", 0) == 0)
            saved.push_back(line.substr(6, line.rfind(" (") - 6));
    ASSERT_EQ(saved.size(), 3u) << run.output();
    for (const auto& file : saved)
        EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")})) << file;
}

// The table as a reader scans it: one column per heading, each starting at
// the heading's offset; the value to give -q, --audio or --subs per row.
TEST_F(CliRun, ListPrintsAnAlignedTableWithTheOptionOfEachRow)
{
    const ChoiceSite& site = choice_site();
    LocalHttpServer server;
    serve(server, site);
    server.start();
    CliProcess run(home, {"--list", QString::fromStdString(server.url(site.master_path))});
    ASSERT_EQ(run.finish(), 0) << run.errors();

    ASSERT_FALSE(run.lines().empty());
    const std::string& heading = run.lines().front();
    std::map<std::string, std::size_t> column;
    for (const char* name :
         {"ID", "KIND", "RESOLUTION", "BANDWIDTH", "CODECS", "LANGUAGE", "NAME", "DEFAULT", "OPTION"})
        ASSERT_NE(column[name] = heading.find(name), std::string::npos) << heading;
    // Columns line up in characters ("Français" has a two-byte one).
    const auto at = [&](const std::string& line, const char* name) {
        const QString text = QString::fromStdString(line);
        const auto start = static_cast<qsizetype>(column[name]);
        EXPECT_TRUE(start == 0 || (start <= text.size() && text.at(start - 1) == ' ')) << name << ": " << line;
        return text.mid(start, text.indexOf("  ", start) - start).toStdString();
    };
    std::map<std::string, std::vector<std::string>> by_kind;
    for (std::size_t i = 1; i < run.lines().size(); ++i)
        if (run.lines()[i].rfind("* ", 0) != 0) // not the key to the mark
            by_kind[at(run.lines()[i], "KIND")].push_back(run.lines()[i]);
    ASSERT_EQ(by_kind["video"].size(), site.variants.size()) << run.output();
    ASSERT_EQ(by_kind["audio"].size(), site.audio.size()) << run.output();
    ASSERT_EQ(by_kind["subtitles"].size(), site.subtitles.size()) << run.output();
    ASSERT_EQ(by_kind["captions"].size(), 1u) << run.output();
    // Best first, and what a download takes without a choice is marked.
    const auto& best = site.variants[1];
    const std::string& first = by_kind["video"][0];
    EXPECT_EQ(at(first, "RESOLUTION"), std::to_string(best.width) + "x" + std::to_string(best.height)) << first;
    EXPECT_EQ(at(first, "OPTION"), "-q " + std::to_string(best.height) + "p") << first;
    EXPECT_EQ(at(first, "DEFAULT"), "*") << first;
    EXPECT_NE(at(first, "BANDWIDTH").find("b/s"), std::string::npos) << first;
    for (std::size_t i = 1; i < by_kind["video"].size(); ++i)
        EXPECT_NE(at(by_kind["video"][i], "DEFAULT"), "*") << by_kind["video"][i];
    for (std::size_t i = 0; i < site.audio.size(); ++i) {
        const auto& line = by_kind["audio"][i];
        const auto& audio = site.audio[i];
        EXPECT_EQ(at(line, "OPTION"), audio.language ? "--audio " + *audio.language : "-") << line;
        EXPECT_EQ(at(line, "NAME"), audio.name) << line;
        EXPECT_EQ(at(line, "DEFAULT") == "*", audio.is_default) << line;
    }
    for (std::size_t i = 0; i < site.subtitles.size(); ++i) {
        const auto& line = by_kind["subtitles"][i];
        EXPECT_EQ(at(line, "LANGUAGE").rfind(site.subtitles[i].language, 0), 0u) << line;
        EXPECT_EQ(at(line, "OPTION"), "--subs " + site.subtitles[i].language) << line;
    }
    EXPECT_EQ(server.request_count(site.variants[0].playlist_path), 0); // nothing but the master is read
}

TEST_F(CliRun, ChosenQualityAudioAndSubtitles)
{
    const ChoiceSite& site = choice_site();
    LocalHttpServer server;
    serve(server, site);
    server.start();
    CliProcess run(home, {"-q", "720p", "--audio", "de", "--subs", "en", "-o",
                          QString::fromStdString((home.downloads() / "chosen.mp4").string()),
                          QString::fromStdString(server.url(site.master_path))});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();
    const auto& v720 =
        *std::find_if(site.variants.begin(), site.variants.end(), [](const auto& v) { return v.height == 720; });
    for (const auto& v : site.variants)
        EXPECT_EQ(server.request_count(v.playlist_path) > 0, &v == &v720) << v.playlist_path;
    for (std::size_t i = 0; i < site.audio.size(); ++i)
        EXPECT_EQ(server.request_count(site.audio[i].playlist_path) > 0, i == 1) << site.audio[i].playlist_path;
    for (std::size_t i = 0; i < site.subtitles.size(); ++i)
        EXPECT_EQ(server.request_count(site.subtitles[i].playlist_path) > 0, i == 0);
    const fs::path file = home.downloads() / "chosen.mp4";
    // Packet counts per stream: the 720p picture and the German sound.
    const auto got = stream_starts(file);
    ASSERT_TRUE(got.contains("video") && got.contains("audio"));
    EXPECT_EQ(got.at("video").second, stream_starts(v720.video).at("video").second);
    EXPECT_EQ(got.at("audio").second, stream_starts(site.audio[1].audio).at("audio").second);
    EXPECT_EQ(decode_errors(file), "");
    EXPECT_TRUE(same_cues(mp4_subtitle_cues(file, 0), site.subtitles[0].cues, first_picture_time(file), 0.05));
}

TEST_F(CliRun, HeaderAndCookiesReachTheirHostsAndNeverTheOutput)
{
    const HlsStream& stream = hls_stream({});
    StreamOrigin origin(stream); // the segments' host (a CDN) at 127.0.0.1
    // The playlist's host, under another name, pointing at the CDN.
    LocalHttpServer site;
    std::mutex site_mutex;
    std::vector<std::pair<std::string, std::string>> site_seen; // Cookie, X-Token
    site.server().Get("/index.m3u8", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(site_mutex);
            site_seen.emplace_back(request.get_header_value("Cookie"), request.get_header_value("X-Token"));
        }
        const std::string written = read_file(stream.playlist);
        std::string text;
        for (const auto line : split_lines(written))
            text += (line.empty() || line.starts_with("#") ? "" : origin.server.url("/")) + std::string(line) + "\n";
        response.set_content(text, "application/vnd.apple.mpegurl");
    });
    site.start();
    const std::string token = "tok-SECRET-4711";
    const std::string cookie = "sid=COOKIE-SECRET-0815";
    // cookies.txt: one cookie for each host, one for another host.
    const fs::path cookies = home.home() / "cookies.txt";
    write_file(cookies, "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tfromfile\tFILE-SECRET-42\n"
                        "site.localhost\tFALSE\t/\tFALSE\t0\tsitefile\tSITE-SECRET-7\n"
                        "other.test\tFALSE\t/\tFALSE\t0\telsewhere\tNOT-SENT-99\n");
    CliProcess run(home,
                   {"--json", "-H", QString::fromStdString("X-Token: " + token), "--cookie",
                    QString::fromStdString(cookie), "--cookies", QString::fromStdString(cookies.string()),
                    QString::fromStdString("http://site.localhost:" + std::to_string(site.port()) + "/index.m3u8")});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    const std::string everything = run.output() + run.errors();
    for (const std::string& secret :
         {token, std::string("COOKIE-SECRET-0815"), std::string("FILE-SECRET-42"), std::string("SITE-SECRET-7")})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    ASSERT_TRUE(run.event_until(
        "result", [](const auto& e) { return e["state"] == "completed"; }, 0ms));
    {
        std::lock_guard lock(site_mutex);
        ASSERT_FALSE(site_seen.empty());
        for (const auto& [sent_cookie, sent_token] : site_seen) {
            EXPECT_TRUE(sent_cookie == cookie + "; sitefile=SITE-SECRET-7" ||
                        sent_cookie == "sitefile=SITE-SECRET-7; " + cookie)
                << sent_cookie;
            EXPECT_EQ(sent_token, token);
        }
    }
    ASSERT_FALSE(origin.tokens().empty());
    for (const auto& sent : origin.tokens())
        EXPECT_EQ(sent, "") << "the token belongs to the playlist's host";
    for (const auto& sent : origin.cookies())
        EXPECT_EQ(sent, "fromfile=FILE-SECRET-42") << "only the CDN's own cookie";

    // --list asks for the playlist as the download does.
    const std::size_t before = origin.tokens().size();
    CliProcess list(home, {"--list", "-H", QString::fromStdString("X-Token: " + token), "--cookie",
                           QString::fromStdString(cookie), QString::fromStdString(origin.playlist_url())});
    ASSERT_EQ(list.finish(), 0) << list.output() << list.errors();
    ASSERT_EQ(origin.tokens().size(), before + 1);
    EXPECT_EQ(origin.tokens().back(), token);
    EXPECT_EQ(origin.cookies().back(), cookie);
}

TEST_F(CliRun, FailingUrlExitsOneWithTheCause)
{
    LocalHttpServer server;
    server.start(); // every path answers 404
    CliProcess run(home, {QString::fromStdString(server.url("/missing.m3u8"))});
    EXPECT_EQ(run.finish(), 1) << run.output();
    // One line naming the cause; the engine's own log and traces stay in its log file.
    const std::string errors = run.errors();
    EXPECT_NE(errors.find("404"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.find("Stack trace"), std::string::npos) << errors;
}

TEST_F(CliRun, UsageErrorExitsTwo)
{
    CliProcess run(home, {"--quality", "enormous", "http://127.0.0.1:1/a.m3u8"});
    EXPECT_EQ(run.finish(), 2);
    EXPECT_NE(run.errors().find("--quality"), std::string::npos) << run.errors();
    CliProcess none(home, {});
    EXPECT_EQ(none.finish(), 2);
}

// Ctrl-C, and SIGHUP (the terminal or SSH session closed) alike.
class CliSignalRun : public CliRun, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignalRun, InterruptedRecordingIsKept)
{
    i18n().set_language("en_US");
    const HlsStream& stream = hls_stream({30, 1, 1});
    LiveSite site;
    LiveTrackSpec spec;
    spec.dir = "/v/";
    spec.segments = stream.segments;
    spec.durations = stream.durations;
    site.add_track(spec);
    site.start();
    CliProcess run(home, {"--json", QString::fromStdString(site.url("/v/index.m3u8"))});
    ASSERT_TRUE(run.event_until(
        "progress",
        [](const auto& e) { return e["live"] == true && e["recorded_seconds"].template get<double>() >= 4; }, 60s))
        << run.output();
    run.send_signal(GetParam());
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

    const auto result = run.event_until(
        "result", [](const auto& e) { return e["state"] == "completed"; }, 0ms);
    ASSERT_TRUE(result) << run.output();
    // The recording's own count of what it kept, from its log.
    std::size_t kept = 0;
    double seconds = 0;
    for (std::size_t n = 1; n <= stream.segments.size() && kept == 0; ++n) {
        seconds += stream.durations[n - 1];
        const std::string line = i18n()(
            "live_stopped_by_user", {{"length", recording_length_text(seconds)}, {"count", static_cast<long long>(n)}});
        if (run.output().find(nlohmann::json(line).dump()) != std::string::npos)
            kept = n;
    }
    ASSERT_GE(kept, 4u) << run.output();
    // The window had moved on by the time the program first read it.
    const auto served = site.served(0);
    ASSERT_FALSE(served.empty());
    const auto first = stream.segments.begin() + static_cast<std::ptrdiff_t>(served.front());
    EXPECT_TRUE(holds_exactly((*result)["file"].get<std::string>(),
                              {joined_file({first, first + static_cast<std::ptrdiff_t>(kept)}, ".ts")}));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalRun, ::testing::Values(SIGINT, SIGHUP));

} // namespace
} // namespace larkspan::test
