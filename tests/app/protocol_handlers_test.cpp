#include "app/protocol_aware_application.h"
#include "app/protocol_handlers.h"

#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "single_instance/instance_message.h"
#include "support/temp_dir.h"
#include "task_manager/download_task_manager.h"
#include "ui/advanced_request_section.h"
#include "ui/main_window.h"
#include "ui/new_download_dialog.h"
#include "utils/helper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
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
