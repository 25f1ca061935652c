#include "app/browser_handover.h"
#include "app/protocol_aware_application.h"
#include "app/protocol_handlers.h"

#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "single_instance/instance_message.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "task_manager/download_task_manager.h"
#include "ui/advanced_request_section.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"
#include "ui/new_download_dialog.h"
#include "utils/helper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace larkspan;

namespace {

const QString kUrl = QStringLiteral("http://h/a.m3u8");
// larkspan://download?url=<http://h/a.m3u8>&title=<中文标题>
const std::string kLink = "larkspan://download?url=aHR0cDovL2gvYS5tM3U4&title=5Lit5paH5qCH6aKY";

class RecordingHandlers : public ::testing::Test {
protected:
    ProtocolHandlers handlers{[this](const DownloadRequest& r) { opened.push_back(r); },
                              [this](const QString& text) { refusals.push_back(text); }};
    std::vector<DownloadRequest> opened;
    std::vector<QString> refusals;
};

InstanceMessage message_of(const char* json)
{
    return InstanceMessage::parse(json);
}

} // namespace

TEST(ProtocolAwareApplication, FileOpenEventsOfTheSchemeOnly)
{
    EXPECT_EQ(protocol_link_of(QFileOpenEvent(QUrl(QString::fromStdString(kLink)))), kLink);
    EXPECT_EQ(protocol_link_of(QFileOpenEvent(QUrl(QStringLiteral("larkspan://download?url=aGk%2B")))),
              std::optional<std::string>("larkspan://download?url=aGk%2B"));
    EXPECT_EQ(protocol_link_of(QFileOpenEvent(QUrl(QStringLiteral("https://h/a.m3u8")))), std::nullopt);
    EXPECT_EQ(protocol_link_of(QFileOpenEvent(QStringLiteral("/tmp/a.m3u8"))), std::nullopt);
}

TEST_F(RecordingHandlers, NothingOpensBeforeStartUpAcceptsThenHeldMessagesOpenOnce)
{
    handlers.on_protocol_url_received(QString::fromStdString(kLink)); // stays in the application's queue
    handlers.on_data_received(message_of(R"({"type": "launch_with_url", "m3u8_url": "http://h/1"})"));
    handlers.on_data_received(message_of(R"({"type": "launch_with_url", "m3u8_url": "http://h/2"})"));
    QTest::qWait(400);
    EXPECT_TRUE(opened.empty());

    QElapsedTimer clock;
    clock.start();
    handlers.start_accepting();
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 2000));
    EXPECT_GE(clock.elapsed(), ProtocolHandlers::LAUNCH_DELAY_MS - 10);
    EXPECT_EQ(opened[0].m3u8_url, "http://h/1");
    EXPECT_EQ(opened[1].m3u8_url, "http://h/2");
    QTest::qWait(400);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(RecordingHandlers, OpenUrlEventOpensOnALaterTurn)
{
    handlers.start_accepting();
    handlers.on_protocol_url_received(QString::fromStdString(kLink));
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 1000));
    EXPECT_EQ(opened[0].m3u8_url, kUrl);
    EXPECT_EQ(opened[0].save_filename, QStringLiteral("中文标题"));
    EXPECT_TRUE(opened[0].site_referer.isNull());
    EXPECT_TRUE(opened[0].page_url.isNull());
}

TEST_F(RecordingHandlers, LaunchLinksOpenInTheOrderStarted)
{
    handlers.open_later(kLink);
    handlers.open_later("larkspan://url=aHR0cDovL2gvYi5tM3U4");
    handlers.open_later("larkspan://download?title=5Lit5paH"); // no url: nothing opens
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 2000));
    EXPECT_EQ(opened[0].m3u8_url, kUrl);
    EXPECT_EQ(opened[1].m3u8_url, QStringLiteral("http://h/b.m3u8"));
    EXPECT_TRUE(opened[1].save_filename.isEmpty());
    QTest::qWait(350);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(RecordingHandlers, MessagesFormTheRequest)
{
    handlers.start_accepting();
    struct Case {
        const char* json;
        std::optional<DownloadRequest> expected;
    };
    const QString null;
    const Case cases[] = {
        {R"({"type": "launch_with_url", "m3u8_url": "u", "title": "t", "site": "s", "pageurl": "p"})",
         DownloadRequest{"u", "t", "p", "p"}},
        {R"({"type": "launch_with_url", "m3u8_url": "u", "title": null, "site": "s", "pageurl": null})",
         DownloadRequest{"u", "", "s", null}},
        {R"({"type": "launch_with_url", "m3u8_url": "u", "site": "s", "pageurl": ""})",
         DownloadRequest{"u", "", "s", ""}},
        {R"({"type": "launch_with_url"})", DownloadRequest{"", "", null, null}},
        {R"({"type": "launch_with_url", "m3u8_url": 5, "title": ["x"]})", DownloadRequest{"", "", null, null}},
        {R"({"type": "something_else", "m3u8_url": "u"})", std::nullopt},
        {R"({"m3u8_url": "u"})", std::nullopt},
    };
    for (const Case& c : cases) {
        opened.clear();
        handlers.on_data_received(message_of(c.json));
        ASSERT_EQ(opened.size(), c.expected ? 1u : 0u) << c.json;
        if (c.expected) {
            EXPECT_EQ(opened[0].m3u8_url, c.expected->m3u8_url) << c.json;
            EXPECT_EQ(opened[0].save_filename, c.expected->save_filename) << c.json;
            EXPECT_EQ(opened[0].site_referer, c.expected->site_referer) << c.json;
            EXPECT_EQ(opened[0].site_referer.isNull(), c.expected->site_referer.isNull()) << c.json;
            EXPECT_EQ(opened[0].page_url, c.expected->page_url) << c.json;
            EXPECT_EQ(opened[0].page_url.isNull(), c.expected->page_url.isNull()) << c.json;
        }
    }
}

TEST_F(RecordingHandlers, RequestContextReachesTheDialogOrTheLinkIsRefused)
{
    handlers.start_accepting();
    // cookie "a=1", headers "X-A: 1", on the prefix without "//"
    handlers.open_download_dialog_from_protocol(
        "larkspan:download?url=aHR0cDovL2gvYS5tM3U4&cookie=YT0x&headers=WC1BOiAx");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].m3u8_url, kUrl);
    EXPECT_EQ(opened[0].request_context, (http::RequestContext{std::nullopt, "a=1", std::nullopt, {{"X-A", "1"}}}));

    handlers.on_data_received(message_of(R"({"type": "launch_with_url", "m3u8_url": "u", "title": null, )"
                                         R"("site": null, "pageurl": null, "ua": "UA/9", "referer": "https://r/"})"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].request_context, (http::RequestContext{"UA/9", std::nullopt, "https://r/"}));
    EXPECT_TRUE(refusals.empty());

    // cookie "a=1\r\nX: 1": refused with a message, nothing opens
    handlers.open_download_dialog_from_protocol("larkspan://download?url=aHR0cDovL2gvYS5tM3U4&cookie=YT0xDQpYOiAx");
    handlers.on_data_received(message_of(R"({"type": "launch_with_url", "m3u8_url": "u", "headers": "Bad line"})"));
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(
        refusals[0].toStdString(),
        i18n()("link_refused", {{"reason", i18n()("request_header_bad_value", {{"name", std::string("Cookie")}})}}));
    EXPECT_EQ(refusals[1].toStdString(),
              i18n()("link_refused", {{"reason", i18n()("request_header_bad_line", {{"line", 1LL}})}}));
}

// The real opener: a modal new download dialog over the main window, filled
// in (the link's request values in its open Advanced section), whose
// confirmation reaches the window's on_task_created with those values.
TEST(ProtocolHandlers, OpenerShowsTheDialogFilledInAndConnectsItToTheWindow)
{
    test::TempDir downloads("larkspan-app-downloads");
    test::TempDir tools("larkspan-app-tools");
    config_manager().set("download_dir", path_to_utf8(downloads.path()));
    FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = tools.path();
    ffmpeg_options.download_url = "http://127.0.0.1:9/ffmpeg.zip";
    ffmpeg_options.digest_url = "http://127.0.0.1:9/ffmpeg.zip.sha256";
    TaskManagerOptions options;
    options.ffmpeg_manager = std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, ffmpeg_options);
    auto manager = std::make_unique<DownloadTaskManager>(options);
    auto window = std::make_unique<MainWindow>(manager.get());

    ProtocolHandlers handlers(new_download_dialog_opener(window.get()));
    handlers.start_accepting();
    std::optional<DownloadRequest> seen;
    bool advanced_open = false;
    std::optional<TaskOptions> emitted;
    QWidget* parent = nullptr;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<NewDownloadDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        poller.stop();
        parent = dialog->parentWidget();
        seen = DownloadRequest{dialog->m3u8_input->text(), dialog->filename_input->text(), dialog->site_referer,
                               dialog->page_url, dialog->advanced->context()};
        advanced_open = dialog->advanced->is_open();
        QObject::connect(dialog, &NewDownloadDialog::task_created,
                         [&](const QString&, const QString&, const QString&, const QString&,
                             const TaskOptions& options) { emitted = options; });
        dialog->confirm_btn->click();
    });
    poller.start(20);
    handlers.on_data_received(
        message_of(R"({"type": "launch_with_url", "m3u8_url": "http://127.0.0.1:9/a.m3u8", "title": "中文标题", )"
                   R"("site": "http://s", "pageurl": null, "cookie": "a=1; b=2", "ua": "Browser/1"})"));

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(parent, window.get());
    EXPECT_EQ(seen->m3u8_url, QStringLiteral("http://127.0.0.1:9/a.m3u8"));
    EXPECT_EQ(seen->save_filename, QStringLiteral("中文标题"));
    EXPECT_EQ(seen->site_referer, QStringLiteral("http://s"));
    EXPECT_TRUE(seen->page_url.isNull());
    EXPECT_TRUE(advanced_open);
    ASSERT_TRUE(seen->request_context.has_value());
    EXPECT_EQ(seen->request_context->cookie, "a=1; b=2");
    ASSERT_EQ(manager->get_all_tasks().size(), 1u);
    EXPECT_EQ(manager->get_all_tasks()[0].m3u8_url, "http://127.0.0.1:9/a.m3u8");
    ASSERT_TRUE(emitted.has_value());
    EXPECT_EQ(emitted->request_context, seen->request_context);
    EXPECT_EQ(window->task_list()->count(), 1);
    window.reset();
    manager.reset();
}

namespace {

const std::string kSidValue = "sid-SECRET-7f3a";
const std::string kTokenValue = "tok-SECRET-91c2";
const std::string kPlaylistText = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg-PLAYLIST-BODY-0.ts\n"
                                  "#EXT-X-ENDLIST\n";

// As the native host forwards what the extension found in a frame.
InstanceMessage browser_message()
{
    InstanceMessage cookies = InstanceMessage::array();
    cookies.push_back({{"name", "sid"},
                       {"value", kSidValue},
                       {"domain", ".player.test"},
                       {"include_subdomains", true},
                       {"path", "/"},
                       {"secure", false},
                       {"expires", 0}});
    cookies.push_back({{"name", "cdn_token"},
                       {"value", kTokenValue},
                       {"domain", "cdn.test"},
                       {"include_subdomains", false},
                       {"path", "/v"},
                       {"secure", true},
                       {"expires", 1900000000.5}});
    InstanceMessage message = InstanceMessage::object();
    message["type"] = "browser_download";
    message["m3u8_url"] = "https://cdn.test/v/index.m3u8";
    message["title"] = "第一集 - Site";
    message["pageurl"] = "https://site.test/watch/1";
    message["referer"] = "https://player.test/embed/1";
    message["origin"] = "https://player.test";
    message["ua"] = "Browser/2.0";
    message["cookies"] = cookies;
    message["playlist_text"] = kPlaylistText;
    message["frame_url"] = "https://player.test/embed/1?frame";
    return message;
}

std::vector<http::Cookie> expected_cookies()
{
    return {{"player.test", true, "/", false, 0, "sid", kSidValue},
            {"cdn.test", false, "/v", true, 1900000000, "cdn_token", kTokenValue}};
}

bool holds_a_secret(const std::string& text)
{
    return text.find(kSidValue) != std::string::npos || text.find(kTokenValue) != std::string::npos ||
           text.find("PLAYLIST-BODY") != std::string::npos;
}

std::shared_ptr<spdlog::logger> app_logger()
{
    return std::shared_ptr<spdlog::logger>(&logger(), [](spdlog::logger*) {});
}

} // namespace

TEST_F(RecordingHandlers, BrowserDownloadOpensAMarkedRequestAndLogsNoSecret)
{
    test::LogCapture log(app_logger());
    handlers.start_accepting();
    handlers.on_data_received(browser_message());

    ASSERT_EQ(opened.size(), 1u);
    const DownloadRequest& r = opened[0];
    EXPECT_TRUE(r.from_browser);
    EXPECT_EQ(r.m3u8_url, QStringLiteral("https://cdn.test/v/index.m3u8"));
    EXPECT_EQ(r.save_filename, QStringLiteral("第一集 - Site"));
    EXPECT_EQ(r.page_url, QStringLiteral("https://site.test/watch/1"));
    EXPECT_EQ(r.site_referer, QStringLiteral("https://player.test/embed/1")) << "the frame's, as the browser sent it";
    ASSERT_TRUE(r.request_context);
    EXPECT_EQ(r.request_context->user_agent, "Browser/2.0");
    EXPECT_EQ(r.request_context->referer, "https://player.test/embed/1");
    EXPECT_EQ(r.request_context->headers, (http::Headers{{"Origin", "https://player.test"}}));
    EXPECT_FALSE(r.request_context->cookie) << "the cookies keep their own scope";
    ASSERT_TRUE(r.request_context->cookies);
    EXPECT_EQ(*r.request_context->cookies, expected_cookies());
    ASSERT_TRUE(r.handed_playlist);
    EXPECT_EQ(r.handed_playlist->url, "https://cdn.test/v/index.m3u8");
    EXPECT_EQ(r.handed_playlist->text, kPlaylistText);
    EXPECT_TRUE(refusals.empty());

    EXPECT_TRUE(log.sink().contains("浏览器交来下载: URL=https://cdn.test/v/index.m3u8"));
    for (const std::string& line : log.sink().messages()) {
        EXPECT_FALSE(holds_a_secret(line)) << line;
    }
    // What the single-instance server logs of the message it received.
    const std::string received = serialize_instance_message(loggable_instance_message(browser_message()));
    EXPECT_FALSE(holds_a_secret(received)) << received;
    EXPECT_NE(received.find(R"x("cookies": "(2 cookies)")x"), std::string::npos) << received;
    EXPECT_NE(received.find(R"x("playlist_text": "()x" + std::to_string(kPlaylistText.size()) + R"x( bytes)")x"),
              std::string::npos)
        << received;
    EXPECT_NE(received.find(R"("ua": "Browser/2.0")"), std::string::npos) << received;
}

TEST_F(RecordingHandlers, BrowserDownloadReferersOriginAndHandedText)
{
    handlers.start_accepting();
    struct Case {
        const char* name;
        std::function<void(InstanceMessage&)> change;
        QString site_referer;
        bool origin_header;
        bool handed;
    };
    const QString null;
    const Case cases[] = {
        {"no referer: the frame's URL", [](InstanceMessage& m) { m["referer"] = nullptr; },
         QStringLiteral("https://player.test/embed/1?frame"), true, true},
        {"nor a frame: the page's URL",
         [](InstanceMessage& m) {
             m["referer"] = nullptr;
             m["frame_url"] = nullptr;
         },
         QStringLiteral("https://site.test/watch/1"), true, true},
        {"a frame and a page of no site: none",
         [](InstanceMessage& m) {
             m["referer"] = nullptr;
             m["frame_url"] = "about:srcdoc";
             m["pageurl"] = "file:///home/u/page.html";
         },
         null, true, true},
        {"an address as a browser serialises it",
         [](InstanceMessage& m) { m["m3u8_url"] = "https://cdn.test/v/a|b^c.m3u8?sig=x|y&r=[1]"; },
         QStringLiteral("https://player.test/embed/1"), true, true},
        {"an opaque origin names none", [](InstanceMessage& m) { m["origin"] = "null"; },
         QStringLiteral("https://player.test/embed/1"), false, true},
        {"a text at the bound is taken",
         [](InstanceMessage& m) { m["playlist_text"] = "#EXTM3U\n" + std::string(MAX_HANDED_PLAYLIST_BYTES - 8, '#'); },
         QStringLiteral("https://player.test/embed/1"), true, true},
        {"a text above it is ignored",
         [](InstanceMessage& m) { m["playlist_text"] = "#EXTM3U\n" + std::string(MAX_HANDED_PLAYLIST_BYTES, '#'); },
         QStringLiteral("https://player.test/embed/1"), true, false},
        {"the address alone",
         [](InstanceMessage& m) {
             const InstanceMessage url = m["m3u8_url"];
             m = InstanceMessage{
                 {"type", "browser_download"}, {"m3u8_url", url}, {"cookies", InstanceMessage::array()}};
         },
         null, false, false},
    };
    for (const Case& c : cases) {
        opened.clear();
        InstanceMessage message = browser_message();
        c.change(message);
        handlers.on_data_received(message);
        ASSERT_EQ(opened.size(), 1u) << c.name;
        EXPECT_EQ(opened[0].site_referer, c.site_referer) << c.name;
        EXPECT_EQ(opened[0].site_referer.isNull(), c.site_referer.isNull()) << c.name;
        const bool origin = opened[0].request_context && !opened[0].request_context->headers.empty();
        EXPECT_EQ(origin, c.origin_header) << c.name;
        EXPECT_EQ(opened[0].handed_playlist != nullptr, c.handed) << c.name;
        EXPECT_TRUE(opened[0].from_browser) << c.name;
    }
    EXPECT_FALSE(opened[0].request_context) << "the address alone brings no request values";
    EXPECT_TRUE(opened[0].page_url.isNull());
    EXPECT_TRUE(refusals.empty());
}

TEST_F(RecordingHandlers, BrowserDownloadsThatCannotBeSentAreRefusedAndUnknownTypesIgnored)
{
    test::LogCapture log(app_logger());
    handlers.start_accepting();
    const auto cookie_field = [](const char* name, InstanceMessage value) {
        return [name, value](InstanceMessage& m) { m["cookies"][0][name] = value; };
    };
    const std::string bad_url = i18n()("link_refused", {{"reason", i18n()("browser_url_refused")}});
    const std::string bad_cookies = i18n()("link_refused", {{"reason", i18n()("browser_cookies_malformed")}});
    struct Case {
        const char* name;
        std::function<void(InstanceMessage&)> change;
        std::string refusal; // empty: another catalogued reason
    };
    const Case cases[] = {
        {"a file: URL", [](InstanceMessage& m) { m["m3u8_url"] = "file:///etc/passwd"; }, bad_url},
        {"a javascript: URL", [](InstanceMessage& m) { m["m3u8_url"] = "javascript:alert(1)"; }, bad_url},
        {"no host", [](InstanceMessage& m) { m["m3u8_url"] = "https:///a.m3u8"; }, bad_url},
        {"no address", [](InstanceMessage& m) { m.erase("m3u8_url"); }, bad_url},
        {"an address that is no text", [](InstanceMessage& m) { m["m3u8_url"] = 7; }, bad_url},
        {"cookies that are no list", [](InstanceMessage& m) { m["cookies"] = "sid=1"; }, bad_cookies},
        {"a cookie that is no object", [](InstanceMessage& m) { m["cookies"][1] = "sid=1"; }, bad_cookies},
        {"a cookie without a value", [](InstanceMessage& m) { m["cookies"][0].erase("value"); }, bad_cookies},
        {"a cookie without a domain", cookie_field("domain", "."), bad_cookies},
        {"a flag that is no boolean", cookie_field("secure", "yes"), bad_cookies},
        {"a negative expiry", cookie_field("expires", -5), bad_cookies},
        {"too many cookies",
         [](InstanceMessage& m) {
             for (std::size_t i = 0; i < MAX_HANDED_COOKIES; ++i)
                 m["cookies"].push_back(m["cookies"][0]);
         },
         bad_cookies},
        {"a line break in a cookie value", cookie_field("value", kSidValue + "\r\nX-Injected: 1"), ""},
        {"a line break in the User-Agent", [](InstanceMessage& m) { m["ua"] = "UA\nX: 1"; }, ""},
        {"a NUL in the referer", [](InstanceMessage& m) { m["referer"] = std::string("https://r/\0x", 12); }, ""},
    };
    for (const Case& c : cases) {
        refusals.clear();
        InstanceMessage message = browser_message();
        c.change(message);
        handlers.on_data_received(message);
        EXPECT_TRUE(opened.empty()) << c.name;
        ASSERT_EQ(refusals.size(), 1u) << c.name;
        if (!c.refusal.empty()) {
            EXPECT_EQ(refusals[0].toStdString(), c.refusal) << c.name;
        }
    }
    for (const std::string& line : log.sink().messages()) {
        EXPECT_FALSE(holds_a_secret(line)) << line;
    }

    refusals.clear();
    InstanceMessage unknown = browser_message();
    unknown["type"] = "browser_download_v2";
    handlers.on_data_received(unknown);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(refusals.empty());
}

// The real dialog: marked, its fields and its Advanced section filled in, the
// cookies named by where they go and never shown; the task gets it all.
TEST(ProtocolHandlers, BrowserDownloadShowsTheMarkedDialogFilledIn)
{
    test::TempDir downloads("larkspan-app-downloads");
    test::TempDir tools("larkspan-app-tools");
    config_manager().set("download_dir", path_to_utf8(downloads.path()));
    FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = tools.path();
    ffmpeg_options.download_url = "http://127.0.0.1:9/ffmpeg.zip";
    ffmpeg_options.digest_url = "http://127.0.0.1:9/ffmpeg.zip.sha256";
    TaskManagerOptions options;
    options.ffmpeg_manager = std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, ffmpeg_options);
    auto manager = std::make_unique<DownloadTaskManager>(options);
    auto window = std::make_unique<MainWindow>(manager.get());
    ProtocolHandlers handlers(new_download_dialog_opener(window.get()));
    handlers.start_accepting();

    struct Seen {
        QString address, name, site_referer, page_url, user_agent, cookie, referer, headers, cookies_text;
        bool mark_visible = false;
        QString mark_text;
        bool advanced_open = false, cookies_visible = false;
        HandedPlaylistPtr handed;
    };
    std::optional<Seen> seen;
    std::optional<TaskOptions> emitted;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<NewDownloadDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        poller.stop();
        const AdvancedRequestSection& a = *dialog->advanced;
        auto* mark = dialog->findChild<QLabel*>(QStringLiteral("fromBrowserMark"));
        auto* cookies = dialog->findChild<ElidedLabel*>(QStringLiteral("scopedCookiesLabel"));
        seen = Seen{dialog->m3u8_input->text(),
                    dialog->filename_input->text(),
                    dialog->site_referer,
                    dialog->page_url,
                    a.user_agent_input->text(),
                    a.cookie_input->text(),
                    a.referer_input->text(),
                    a.headers_input->toPlainText(),
                    cookies ? cookies->full_text() : QString(),
                    mark && mark->isVisibleTo(dialog),
                    mark ? mark->text() : QString(),
                    a.is_open(),
                    cookies && cookies->isVisibleTo(dialog),
                    dialog->handed_playlist()};
        QObject::connect(dialog, &NewDownloadDialog::task_created,
                         [&](const QString&, const QString&, const QString&, const QString&,
                             const TaskOptions& options) { emitted = options; });
        dialog->confirm_btn->click();
    });
    poller.start(20);
    InstanceMessage message = browser_message();
    message["m3u8_url"] = "http://127.0.0.1:9/v/index.m3u8"; // nothing answers there
    handlers.on_data_received(message);

    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->mark_visible);
    EXPECT_EQ(seen->mark_text.toStdString(), i18n()("from_browser"));
    EXPECT_EQ(seen->address, QStringLiteral("http://127.0.0.1:9/v/index.m3u8"));
    EXPECT_EQ(seen->name, QStringLiteral("第一集 - Site"));
    EXPECT_EQ(seen->site_referer, QStringLiteral("https://player.test/embed/1"));
    EXPECT_EQ(seen->page_url, QStringLiteral("https://site.test/watch/1"));
    EXPECT_TRUE(seen->advanced_open);
    EXPECT_EQ(seen->user_agent, QStringLiteral("Browser/2.0"));
    EXPECT_EQ(seen->referer, QStringLiteral("https://player.test/embed/1"));
    EXPECT_EQ(seen->headers, QStringLiteral("Origin: https://player.test"));
    EXPECT_TRUE(seen->cookie.isEmpty());
    EXPECT_TRUE(seen->cookies_visible);
    EXPECT_TRUE(seen->cookies_text.contains(QStringLiteral("player.test"))) << seen->cookies_text.toStdString();
    EXPECT_TRUE(seen->cookies_text.contains(QStringLiteral("cdn.test"))) << seen->cookies_text.toStdString();
    EXPECT_FALSE(holds_a_secret(seen->cookies_text.toStdString())) << seen->cookies_text.toStdString();
    ASSERT_TRUE(seen->handed);
    EXPECT_EQ(seen->handed->text, kPlaylistText);

    ASSERT_TRUE(emitted.has_value());
    ASSERT_TRUE(emitted->request_context && emitted->request_context->cookies);
    EXPECT_EQ(*emitted->request_context->cookies, expected_cookies());
    EXPECT_EQ(emitted->request_context->headers, (http::Headers{{"Origin", "https://player.test"}}));
    EXPECT_EQ(emitted->handed_playlist, seen->handed);
    ASSERT_EQ(manager->get_all_tasks().size(), 1u);
    const TaskInfo task = manager->get_all_tasks()[0];
    EXPECT_EQ(task.m3u8_url, "http://127.0.0.1:9/v/index.m3u8");
    EXPECT_EQ(task.page_url, "https://site.test/watch/1");
    ASSERT_TRUE(task.request_context && task.request_context->cookies);
    EXPECT_EQ(*task.request_context->cookies, expected_cookies());
    window.reset();
    manager.reset();
}
