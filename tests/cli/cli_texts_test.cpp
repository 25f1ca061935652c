// What larkspan-dl says and the names it writes: its help, a dead segment
// retried and then failing the run, the names files get, the paths it
// prints. Child processes against origins on 127.0.0.1.
#include "cli/cli_options.h"
#include "cli/cli_process.h"
#include "cli/cli_runner.h"
#include "cli/download_job.h"
#include "constants/constants.h"
#include "support/local_http_server.h"
#include "support/media_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;

QString arg(const std::string& text)
{
    return QString::fromStdString(text);
}

// Two segments under `folder`; seg_001.ts answers 404 when `dead`.
void serve_stream(LocalHttpServer& server, const HlsStream& stream, const std::string& folder, bool dead)
{
    server.server().Get(folder + "index.m3u8", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n"
                             "#EXTINF:4.0,\nseg_000.ts\n#EXTINF:4.0,\nseg_001.ts\n#EXT-X-ENDLIST\n",
                             "application/vnd.apple.mpegurl");
    });
    server.server().Get(folder + R"(seg_00(\d)\.ts)",
                        [&stream, dead](const httplib::Request& request, httplib::Response& response) {
                            const std::size_t index = std::stoul(request.matches[1].str());
                            if ((dead && index == 1) || index >= stream.segments.size()) {
                                response.status = 404;
                                return;
                            }
                            response.set_content(read_file(stream.segments[index]), "video/mp2t");
                        });
}

void use_language(const CliHome& home, const std::string& language)
{
    const fs::path settings = home.home() / ("." + std::string(APP_ID)) / "config.json";
    nlohmann::json values = nlohmann::json::parse(read_file(settings));
    values["language"] = language;
    write_file(settings, values.dump(2));
}

// The option's entry in the help: its first line and those that continue it.
std::string help_entry(const std::string& help, const std::string& option)
{
    const std::size_t start = help.find("\n  " + option);
    if (start == std::string::npos)
        return {};
    std::size_t end = start + 1;
    while ((end = help.find('\n', end + 1)) != std::string::npos && help.compare(end + 1, 4, "    ") == 0) {
    }
    return help.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

class CliTexts : public ::testing::Test {
protected:
    CliHome home;
};

TEST_F(CliTexts, HelpNamesTheProgramEveryDefaultAndTheExitStatuses)
{
    CliProcess run(home, {"--help"});
    ASSERT_EQ(run.finish(), 0) << run.errors();
    const std::string help = run.output();
    EXPECT_EQ(help.rfind("Usage: larkspan-dl [OPTIONS] URL...\n", 0), 0u) << help;
    for (const char* option :
         {"-o, --output", "-d, --directory", "-q, --quality", "--audio", "--subs", "--user-agent", "--referer",
          "--proxy", "--limit-rate", "-j, --segments", "--retries", "--live-duration"}) {
        const std::string entry = help_entry(help, option);
        ASSERT_FALSE(entry.empty()) << option << "\n" << help;
        EXPECT_NE(entry.find("Default:"), std::string::npos) << entry;
    }
    EXPECT_NE(help_entry(help, "--retries").find("Default: 10"), std::string::npos) << help;
    const std::size_t statuses = help.find("\nExit status:\n");
    ASSERT_NE(statuses, std::string::npos) << help;
    for (const int status : {cli::EXIT_OK, cli::EXIT_FAILED, cli::EXIT_USAGE, cli::EXIT_INTERRUPTED})
        EXPECT_TRUE(std::regex_search(help.substr(statuses), std::regex("\n  " + std::to_string(status) + " +\\w")))
            << status << "\n"
            << help;
}

// Ten attempts by default, each shown with its count, then the run fails
// naming the segment and the cause, in English whatever the settings say.
TEST_F(CliTexts, ADeadSegmentIsTriedTenTimesThenTheRunFails)
{
    const HlsStream& stream = hls_stream({});
    LocalHttpServer server;
    serve_stream(server, stream, "/talk/", true);
    server.start();
    use_language(home, "zh_CN");
    CliProcess run(home, {"--json", arg(server.url("/talk/index.m3u8"))});
    std::vector<int> attempts;
    while (const auto event = run.event_until(
               "progress", [](const nlohmann::json& e) { return e.contains("retrying"); }, 30s)) {
        const auto& retrying = (*event)["retrying"];
        EXPECT_EQ(retrying["segment"], "seg_001.ts") << *event;
        EXPECT_EQ(retrying["cause"], "HTTP 404: not found on the server") << *event;
        EXPECT_EQ(retrying["attempts"], 10) << *event;
        attempts.push_back(retrying["attempt"].get<int>());
    }
    EXPECT_EQ(run.finish(), cli::EXIT_FAILED) << run.output() << run.errors();
    EXPECT_EQ(server.request_count("/talk/seg_001.ts"), 10);
    ASSERT_FALSE(attempts.empty()) << run.output();
    EXPECT_TRUE(std::is_sorted(attempts.begin(), attempts.end()));
    EXPECT_GE(attempts.front(), 2);
    EXPECT_LE(attempts.back(), 10);
    const auto result_line = std::find_if(run.lines().begin(), run.lines().end(), [](const std::string& line) {
        return nlohmann::json::parse(line, nullptr, false).value("event", "") == "result";
    });
    ASSERT_NE(result_line, run.lines().end()) << run.output();
    const nlohmann::json result = nlohmann::json::parse(*result_line);
    EXPECT_EQ(result["state"], "failed");
    const std::string error = result["error"];
    EXPECT_EQ(error.rfind("Download failed", 0), 0u) << error;
    EXPECT_NE(error.find("seg_001.ts"), std::string::npos) << error;
    EXPECT_NE(error.find("HTTP 404"), std::string::npos) << error;
    // The engine's log lines follow the tool's English, not the settings' Chinese.
    const std::string out = run.output();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << out;
}

TEST_F(CliTexts, RetriesZeroIsOneAttemptAndOutOfRangeIsRefused)
{
    const HlsStream& stream = hls_stream({});
    LocalHttpServer server;
    serve_stream(server, stream, "/talk/", true);
    server.start();
    CliProcess once(home, {"--retries", "0", arg(server.url("/talk/index.m3u8"))});
    EXPECT_EQ(once.finish(), cli::EXIT_FAILED) << once.output();
    EXPECT_EQ(server.request_count("/talk/seg_001.ts"), 1);
    EXPECT_NE(once.errors().find("Download failed"), std::string::npos) << once.errors();
    EXPECT_NE(once.errors().find("seg_001.ts"), std::string::npos) << once.errors();

    for (const char* value : {"infinite", "11", "-1"}) {
        CliProcess usage(home, {"--retries", value, "--list", arg(server.url("/talk/index.m3u8"))});
        EXPECT_EQ(usage.finish(), std::string(value) == "infinite" ? cli::EXIT_OK : cli::EXIT_USAGE) << value;
    }
}

TEST(CliNames, AsTheWindowProgramSuggestsThem)
{
    cli::CliOptions plain;
    cli::CliOptions to_file;
    to_file.output = fs::path("/tmp/Talk.MP4");
    struct Case {
        const char* url;
        std::optional<std::string> title;
        const cli::CliOptions* options;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"https://cdn.example/course/lecture-7/index.m3u8", std::nullopt, &plain, "lecture-7"},
        {"https://cdn.example/show/720p/playlist.m3u8?token=1", std::nullopt, &plain, "show"},
        {"https://cdn.example/v/film.m3u8", std::nullopt, &plain, "film"},
        {"https://cdn.example/hls/chunklist_w12.m3u8", std::nullopt, &plain, "chunklist_w12"}, // nothing better
        {"https://cdn.example/index.m3u8", std::nullopt, &plain, "index"},
        {"https://cdn.example/lecture-7/index.m3u8", std::string("Week 3"), &plain, "Week 3"},
        {"https://cdn.example/lecture-7/index.m3u8", std::string("Week 3"), &to_file, "Talk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::job_filename(c.url, c.title, *c.options), c.name) << c.url;
}

// Two downloads of one address: the meaningful name, then a free one.
TEST_F(CliTexts, FilesTakeTheMeaningfulNameAndNormalisedPaths)
{
    const HlsStream& stream = hls_stream({});
    LocalHttpServer server;
    serve_stream(server, stream, "/course/lecture-7/", false);
    server.start();
    const QString url = arg(server.url("/course/lecture-7/index.m3u8"));
    CliProcess run(home, {"-d", arg(home.downloads().string() + "/./x/..//"), url, url + "?again"});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();
    std::vector<std::string> saved;
    for (const auto& line : run.lines())
        if (line.rfind("Saved ", 0) == 0)
            saved.push_back(line.substr(6, line.rfind(" (") - 6));
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{(home.downloads() / "lecture-7 (1).mp4").string(),
                                               (home.downloads() / "lecture-7.mp4").string()}))
        << run.output();

    CliProcess json(home, {"--json", "-o", arg(home.downloads().string() + "//./talk.mp4"), url});
    ASSERT_EQ(json.finish(), 0) << json.output() << json.errors();
    const nlohmann::json result = nlohmann::json::parse(json.lines().back());
    EXPECT_EQ(result["file"], (home.downloads() / "talk.mp4").string()) << json.output();
    const std::string all = run.output() + json.output();
    EXPECT_EQ(all.find("/./"), std::string::npos) << all;
    EXPECT_EQ(all.find(home.downloads().string() + "//"), std::string::npos) << all;
}

} // namespace
} // namespace larkspan::test
