#include "app/startup_ffmpeg_check.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "support/ffmpeg_fixtures.h"
#include "support/local_http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace larkspan;

namespace {

struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
};

// Dismisses the first message box that opens, remembering what it showed.
class BoxDismisser {
public:
    BoxDismisser()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || seen) {
                return;
            }
            seen = BoxSeen{box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
            box->accept();
        });
        timer_.start(20);
    }
    std::optional<BoxSeen> seen;

private:
    QTimer timer_;
};

// Counts how often a widget was shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        shows += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
};

std::shared_ptr<spdlog::logger> app_logger()
{
    return std::shared_ptr<spdlog::logger>(&logger(), [](spdlog::logger*) {});
}

FFmpegManagerOptions options_in(const test::TempDir& tools, const std::string& url, const std::string& digest)
{
    FFmpegManagerOptions options;
    options.tools_dir = tools.path();
    options.download_url = url;
    options.digest_url = digest;
    options.download_timeout = std::chrono::seconds(5);
    options.search_path = ""; // no FFmpeg of the system's to fall back to
    options.system_only = false;
    return options;
}

// A tools folder without FFmpeg, and a source that cannot be reached.
FFmpegManagerOptions offline(const test::TempDir& tools)
{
    return options_in(tools, "http://127.0.0.1:9/ffmpeg.zip", "http://127.0.0.1:9/ffmpeg.zip.sha256");
}

} // namespace

TEST(StartupFFmpegCheck, ProgressIsCutNotRounded)
{
    struct Case {
        std::int64_t downloaded, total;
        int percent;
    };
    for (const Case c : {Case{50, 200, 25}, Case{2, 3, 66}, Case{1, 3, 33}, Case{200, 200, 100},
                         Case{8192, 70000000, 0}, Case{5, 0, 0}, Case{5, -1, 0}}) {
        EXPECT_EQ(ffmpeg_progress_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
    }
}

TEST(StartupFFmpegCheck, InstalledFFmpegNeedsNoDialog)
{
    test::TempDir tools("larkspan-startup-tools");
    test::write_shell_script(tools / "ffmpeg", "exit 0\n");
    FFmpegManager manager({}, options_in(tools, "http://127.0.0.1:9/ffmpeg.zip", "http://127.0.0.1:9/s"));
    QWidget window;
    test::LogCapture log(app_logger());
    BoxDismisser boxes;

    EXPECT_TRUE(ensure_ffmpeg_at_startup(manager, &window));
    EXPECT_TRUE(window.findChildren<QProgressDialog*>().isEmpty());
    EXPECT_TRUE(log.sink().contains("FFmpeg 可用"));
    EXPECT_FALSE(log.sink().contains("FFmpeg 不可用，需要下载"));
    EXPECT_FALSE(boxes.seen);
}

// A source that sends a sized archive which fails its check: progress reaches
// the window-modal dialog while events keep flowing, then the critical box.
TEST(StartupFFmpegCheck, FailedDownloadShowsProgressThenTheCriticalBox)
{
    test::TempDir tools("larkspan-startup-tools");
    test::write_shell_script(tools / "ffmpeg", "exit 1\n"); // present but broken
    test::LocalHttpServer server;
    const std::string body(300 * 1024, 'z');
    server.server().Get("/ffmpeg.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/zip");
    });
    server.start();
    FFmpegManager manager({}, options_in(tools, server.url("/ffmpeg.zip"), server.url("/missing.sha256")));

    QWidget window;
    ShowCounter window_shows(&window);
    test::LogCapture log(app_logger());
    BoxDismisser boxes;
    std::optional<QProgressDialog*> dialog;
    int dialog_value = -1;
    int timer_turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++timer_turns;
        const auto found = window.findChildren<QProgressDialog*>();
        if (!found.isEmpty()) {
            dialog = found.front();
            dialog_value = std::max(dialog_value, found.front()->value());
            EXPECT_EQ(found.front()->windowModality(), Qt::WindowModal);
            EXPECT_EQ(found.front()->labelText(), QString::fromStdString(i18n()("download_ffmpeg")));
            EXPECT_TRUE(found.front()->findChildren<QPushButton*>().isEmpty()); // no cancel button
        }
    });
    ticker.start(0);

    EXPECT_FALSE(ensure_ffmpeg_at_startup(manager, &window));
    ticker.stop();

    EXPECT_TRUE(log.sink().contains("FFmpeg 不可用，需要下载"));
    EXPECT_GT(timer_turns, 0);       // events were processed during the download
    ASSERT_TRUE(dialog.has_value()); // the dialog existed, parented to the window
    EXPECT_GT(dialog_value, 0);
    EXPECT_TRUE(window.findChildren<QProgressDialog*>().isEmpty()); // closed and gone
    ASSERT_TRUE(boxes.seen.has_value());
    EXPECT_EQ(boxes.seen->icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen->title, QString::fromStdString(i18n()("app_title")));
    EXPECT_EQ(boxes.seen->text,
              QString::fromStdString(i18n()(ffmpeg_missing_key(current_os(), false),
                                            {{"program", std::string("ffmpeg")}, {"folder", tools.path().string()}})));
    EXPECT_EQ(boxes.seen->parent, &window);
    EXPECT_EQ(window_shows.shows, 0);
}

TEST(StartupFFmpegCheck, TheBoxSaysHowToProvideFFmpegOnEachSystem)
{
    EXPECT_STREQ(ffmpeg_missing_key(OsKind::Other, false), "ffmpeg_missing_install_or_copy");
    EXPECT_STREQ(ffmpeg_missing_key(OsKind::Windows, false), "ffmpeg_missing_copy");
    EXPECT_STREQ(ffmpeg_missing_key(OsKind::MacOS, false), "ffmpeg_missing_copy");
    EXPECT_STREQ(ffmpeg_missing_key(OsKind::Other, true), "ffmpeg_missing_install_package");
}

// Offline with /usr/bin/ffmpeg installed: the start goes on with that one.
TEST(StartupFFmpegCheck, AFailedDownloadFallsBackToAWorkingFFmpegOnThePath)
{
    test::TempDir tools("larkspan-startup-tools");
    test::TempDir bin("larkspan-startup-bin");
    test::write_shell_script(bin / "ffmpeg", "exit 0\n");
    FFmpegManagerOptions options = offline(tools);
    options.search_path = "/nonexistent-larkspan:" + bin.path().string();
    FFmpegManager manager({}, options);
    QWidget window;
    test::LogCapture log(std::shared_ptr<spdlog::logger>(get_logger("FFmpegManager")));
    BoxDismisser boxes;

    EXPECT_TRUE(ensure_ffmpeg_at_startup(manager, &window));
    EXPECT_FALSE(boxes.seen);
    EXPECT_EQ(manager.ffmpeg_path, bin / "ffmpeg");
    EXPECT_TRUE(log.sink().contains("使用系统的 FFmpeg: " + (bin / "ffmpeg").string()));
}

// A package build never downloads: no request leaves, and the box asks for
// the package.
TEST(StartupFFmpegCheck, APackageBuildUsesTheSystemsFFmpegOnly)
{
    test::TempDir tools("larkspan-startup-tools");
    test::LocalHttpServer server;
    int requests = 0;
    server.server().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.status = 404;
    });
    server.start();
    FFmpegManagerOptions options = options_in(tools, server.url("/ffmpeg.zip"), server.url("/ffmpeg.zip.sha256"));
    options.system_only = true;
    FFmpegManager manager({}, options);
    QWidget window;
    BoxDismisser boxes;

    EXPECT_FALSE(ensure_ffmpeg_at_startup(manager, &window));
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(window.findChildren<QProgressDialog*>().isEmpty());
    ASSERT_TRUE(boxes.seen.has_value());
    EXPECT_EQ(boxes.seen->text, QString::fromStdString(i18n()("ffmpeg_missing_install_package")));
}
