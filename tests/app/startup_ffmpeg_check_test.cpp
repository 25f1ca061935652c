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
    return options;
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
    EXPECT_EQ(boxes.seen->text, QStringLiteral("FFmpeg 下载失败，无法继续运行"));
    EXPECT_EQ(boxes.seen->parent, &window);
    EXPECT_EQ(window_shows.shows, 0);
}
