// The built larkspan-host as a browser runs it: replies read back from its
// standard output, the message the window program receives, the start of
// the window program beside it, and what its log and standard error keep.
#include "native_host/host_process.h"

#include "constants/constants.h"
#include "logger/logger.h"
#include "native_host/native_frame.h"
#include "native_host/native_request.h"
#include "single_instance/single_instance_manager.h"
#include "support/log_capture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace larkspan;
using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

const std::string COOKIE_SECRET = "COOKIE-SECRET-7d1f";
const std::string PLAYLIST_SECRET = "PLAYLIST-SECRET-93ab";
const std::string URL_SECRET = "URL-SECRET-5c2e";
const std::string REFERER_SECRET = "REFERER-SECRET-0b4d";

nlohmann::json hand_over()
{
    return {{"type", "download"},
            {"url", "https://cdn.example/master.m3u8?token=" + URL_SECRET},
            {"title", "A title"},
            {"page_url", "https://site.example/watch/1"},
            {"frame_url", "https://player.example/embed/1"},
            {"referer", "https://player.example/embed/1?session=" + REFERER_SECRET},
            {"origin", "https://player.example"},
            {"user_agent", "Mozilla/5.0 Test"},
            {"cookies",
             {{{"name", "sid"},
               {"value", COOKIE_SECRET},
               {"domain", "player.example"},
               {"host_only", true},
               {"path", "/"},
               {"secure", false},
               {"http_only", true},
               {"expires", 0}}}},
            {"playlist_text", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key?t=" + PLAYLIST_SECRET + "\"\n"}};
}

std::string error_of(const std::optional<nlohmann::json>& reply)
{
    if (!reply) {
        return "<no reply>";
    }
    return reply->value("ok", false) ? "ok" : reply->value("error", "<no code>");
}

void expect_no_secret(const std::string& text, const std::string& where)
{
    for (const std::string& secret : {COOKIE_SECRET, PLAYLIST_SECRET, URL_SECRET, REFERER_SECRET}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where << ":\n" << text;
    }
}

} // namespace

TEST(HostProgram, AnswersEachFrameInTurnAndStartsNothingForRefusals)
{
    const HostSandbox sandbox;
    HostProcess host(sandbox.install_host_beside_fake_window_program(), {QString::fromStdString(OUR_ORIGIN)},
                     sandbox.environment());
    const nlohmann::json no_url = {{"type", "download"}, {"title", "x"}};
    nlohmann::json file_url = hand_over();
    file_url["url"] = "file:///etc/passwd";
    nlohmann::json js_url = hand_over();
    js_url["url"] = "javascript:alert(document.cookie)";
    nlohmann::json huge_cookie = hand_over();
    huge_cookie["cookies"][0]["value"] = std::string(300 * 1024, 'v');

    host.send(R"({"type": "ping"})");
    const auto ping = host.reply();
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, (nlohmann::json{{"ok", true}, {"version", std::string(APP_VERSION)}}));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{\"type\": \"download\", \"url\": ", "bad_json"},
        {no_url.dump(), "missing_field"},
        {file_url.dump(), "bad_url"},
        {js_url.dump(), "bad_url"},
        {huge_cookie.dump(), "too_large"},
    };
    for (const auto& [payload, code] : refused) {
        host.send(payload);
        const auto reply = host.reply();
        EXPECT_EQ(error_of(reply), code) << payload.substr(0, 80);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->value("message", "").empty());
    }
    // A frame beyond 1 MiB is skipped, and the next frame is read as usual.
    host.send(std::string(MAX_NATIVE_FRAME_BYTES, ' ') + "{}");
    EXPECT_EQ(error_of(host.reply()), "too_long");
    host.send(R"({"type": "ping"})");
    EXPECT_EQ(error_of(host.reply()), "ok");

    host.close_input();
    EXPECT_EQ(host.finish(), 0);
    EXPECT_TRUE(host.unread().isEmpty());
    EXPECT_FALSE(fs::exists(sandbox.started_marker()));
    expect_no_secret(sandbox.host_log(), "the host's log");
    expect_no_secret(host.errors(), "standard error");
}

TEST(HostProgram, CallerThatIsNotOurExtensionIsRefusedAtOnce)
{
    const HostSandbox sandbox;
    const QString program = sandbox.install_host_beside_fake_window_program();
    for (const QStringList& arguments :
         {QStringList{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"},
          QStringList{"/home/u/.mozilla/native-messaging-hosts/io.larkspan.larkspan.json", "evil@example.org"}}) {
        HostProcess host(program, arguments, sandbox.environment());
        // Nothing of its input is read: it ends with its input still open.
        EXPECT_EQ(error_of(host.reply()), "unknown_caller") << arguments.join(' ').toStdString();
        EXPECT_EQ(host.finish(), 1);
    }
    HostProcess by_hand(program, {}, sandbox.environment());
    EXPECT_EQ(by_hand.finish(), 2);
    EXPECT_TRUE(by_hand.unread().isEmpty());
    EXPECT_NE(by_hand.errors().find("Usage: larkspan-host"), std::string::npos) << by_hand.errors();
    EXPECT_FALSE(fs::exists(sandbox.started_marker()));
}

TEST(HostProgram, HandOverReachesTheRunningWindowProgramExactly)
{
    const HostSandbox sandbox;
    SingleInstanceManager window(sandbox.server_name());
    ASSERT_TRUE(window.try_acquire());
    std::vector<InstanceMessage> received;
    QObject::connect(&window, &SingleInstanceManager::data_received,
                     [&](const InstanceMessage& message) { received.push_back(message); });
    LogCapture window_log(get_logger("SingleInstanceManager"));

    HostProcess host(sandbox.install_host_beside_fake_window_program(), {QString::fromStdString(OUR_ORIGIN)},
                     sandbox.environment());
    host.send(hand_over().dump());
    EXPECT_EQ(error_of(host.reply()), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    host.close_input();
    EXPECT_EQ(host.finish(), 0);

    ASSERT_EQ(received.size(), 1u);
    const InstanceMessage& message = received.front();
    const auto expected = check_native_message(InstanceMessage::parse(hand_over().dump()));
    EXPECT_EQ(serialize_instance_message(message), serialize_instance_message(std::get<InstanceMessage>(expected)));
    EXPECT_EQ(message["type"], "browser_download");
    EXPECT_EQ(message["cookies"][0]["value"], COOKIE_SECRET);
    EXPECT_EQ(message["cookies"][0]["include_subdomains"], false);
    EXPECT_FALSE(fs::exists(sandbox.started_marker()));

    const std::string host_log = sandbox.host_log();
    EXPECT_NE(host_log.find("(1 cookie)"), std::string::npos) << host_log;
    expect_no_secret(host_log, "the host's log");
    expect_no_secret(host.errors(), "standard error");
    std::string window_records;
    for (const std::string& record : window_log.sink().messages()) {
        window_records += record + "\n";
    }
    EXPECT_NE(window_records.find("browser_download"), std::string::npos) << window_records;
    EXPECT_EQ(window_records.find(COOKIE_SECRET), std::string::npos) << window_records;
    EXPECT_EQ(window_records.find(PLAYLIST_SECRET), std::string::npos) << window_records;
}

// No instance answers: the host starts the "larkspan" beside it, detached,
// without arguments and away from the browser's pipes, and hands the message
// over once the program listens.
TEST(HostProgram, StartsTheWindowProgramBesideItAndWaitsForIt)
{
#if !defined(__linux__)
    GTEST_SKIP() << "the fake window program reads /proc";
#endif
    const HostSandbox sandbox;
    HostProcess host(sandbox.install_host_beside_fake_window_program(), {QString::fromStdString(OUR_ORIGIN)},
                     sandbox.environment());
    host.send(hand_over().dump());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(sandbox.started_marker()); }, 10000));
    EXPECT_EQ(read_file(sandbox.started_marker()), "0 /dev/null /dev/null /dev/null 0\n");

    // The started program comes up a while later.
    QTest::qWait(700);
    SingleInstanceManager window(sandbox.server_name());
    ASSERT_TRUE(window.try_acquire());
    std::vector<InstanceMessage> received;
    QObject::connect(&window, &SingleInstanceManager::data_received,
                     [&](const InstanceMessage& message) { received.push_back(message); });
    EXPECT_EQ(error_of(host.reply(15000)), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received.front()["m3u8_url"], hand_over()["url"]);
    host.close_input();
    EXPECT_EQ(host.finish(), 0);
    expect_no_secret(sandbox.host_log(), "the host's log");
}
