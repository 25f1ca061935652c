// Saves pictures of both dialogs in both languages. Each dialog is rendered
// with its translucency and shadow over a backdrop in the main window's
// colours, under a parent that carries the main window's sheet, as when the
// main window opens it. Run by scripts/screenshots_dialogs.sh (offscreen).
//   dialog_screenshots <output-folder>
#include "config/config_manager.h"
#include "http/request_context.h"
#include "i18n/i18n.h"
#include "m3u8_handler/presentation_description.h"
#include "ui/advanced_request_section.h"
#include "ui/new_download_dialog.h"
#include "ui/presentation_preview.h"
#include "ui/settings_dialog.h"
#include "ui/style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace larkspan {
namespace {

constexpr int BACKDROP_MARGIN = 40;

QImage on_backdrop(QWidget* dialog, const std::function<void(QPainter&, QPoint)>& extra = {})
{
    const QPixmap shot = dialog->grab();
    QImage image(shot.size() + QSize(2 * BACKDROP_MARGIN, 2 * BACKDROP_MARGIN), QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, image.width(), image.height());
    fill.setColorAt(0, QColor(0x23, 0x2b, 0x31));
    fill.setColorAt(0.52, QColor(0x21, 0x28, 0x2d));
    fill.setColorAt(1, QColor(0x1c, 0x23, 0x28));
    painter.fillRect(image.rect(), fill);
    const QPoint origin(BACKDROP_MARGIN, BACKDROP_MARGIN);
    painter.drawPixmap(origin, shot);
    if (extra) {
        extra(painter, origin);
    }
    return image;
}

bool save(const QImage& image, const QString& dir, const QString& name)
{
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (image.save(file))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

void settle(QWidget* window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        std::fprintf(stderr, "%s was not shown in time\n", window->metaObject()->className());
    QTest::qWait(50);
}

// A presentation as a page would offer it, shown without fetching anything.
constexpr const char* SAMPLE_MASTER = R"(#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aac",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="audio/en.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aac",NAME="Deutsch",LANGUAGE="de",AUTOSELECT=YES,URI="audio/de.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aac",NAME="Commentary",LANGUAGE="en",URI="audio/commentary.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",AUTOSELECT=YES,URI="subs/en.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="中文",LANGUAGE="zh",AUTOSELECT=YES,URI="subs/zh.m3u8"
#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID="cc",NAME="English CC",LANGUAGE="en",INSTREAM-ID="CC1"
#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720,FRAME-RATE=60,CODECS="avc1.64001f,mp4a.40.2",AUDIO="aac",SUBTITLES="subs",CLOSED-CAPTIONS="cc"
720/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=5200000,RESOLUTION=1920x1080,CODECS="avc1.640028,mp4a.40.2",AUDIO="aac",SUBTITLES="subs",CLOSED-CAPTIONS="cc"
1080/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=854x480,CODECS="hvc1.1.6.L93.B0,mp4a.40.2",AUDIO="aac",SUBTITLES="subs",CLOSED-CAPTIONS="cc"
480/index.m3u8
)";
constexpr double SAMPLE_DURATION = 3725;

// The dialog as the address has been read: the best quality, its sounds and
// subtitles, and the size of an hour's lecture.
void show_sample(NewDownloadDialog& dialog)
{
    dialog.describe_timer->stop();
    // Nothing fetched: the variant's duration is given below.
    const QSignalBlocker quiet(dialog.preview);
    const auto description = describe_playlist(SAMPLE_MASTER, "https://media.example.com/lecture/master.m3u8");
    dialog.preview->show_description(description, {});
    dialog.preview->set_variant_duration(QString::fromStdString(description.variants.front().uri), SAMPLE_DURATION);
    dialog.preview->audio_list->item(1)->setCheckState(Qt::Checked);
}

} // namespace

// False when a picture could not be written.
bool save_both_dialogs(const QString& dir)
{
    bool saved = true;

    QWidget main_window;
    main_window.setStyleSheet(main_window_style_sheet());

    for (const char* language : {"zh_CN", "en_US"}) {
        i18n().set_language(language);
        const QString suffix = QStringLiteral("_") + QString::fromLatin1(language);
        {
            NewDownloadDialog dialog(&main_window);
            settle(&dialog);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("new_download_empty") + suffix);
        }
        {
            NewDownloadDialog dialog(&main_window, QStringLiteral("https://media.example.com/live/stream.m3u8"),
                                     QStringLiteral("Lecture 03 - Signals"), QStringLiteral("https://example.com/"));
            settle(&dialog);
            dialog.m3u8_input->setFocus();
            QTest::qWait(20);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("new_download_filled") + suffix);
        }
        {
            NewDownloadDialog dialog(&main_window, QStringLiteral("https://media.example.com/lecture/master.m3u8"),
                                     QStringLiteral("Lecture 03 - Signals"));
            show_sample(dialog);
            settle(&dialog);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("new_download_choice") + suffix);
        }
        {
            http::RequestContext context;
            context.cookie = "session=4f1c9e; consent=yes";
            context.user_agent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0";
            NewDownloadDialog dialog(&main_window, QStringLiteral("https://media.example.com/lecture/master.m3u8"),
                                     QStringLiteral("Lecture 03 - Signals"), QString(), QString(), context);
            // A header name with a blank: refused under the box.
            dialog.advanced->headers_input->setPlainText(QStringLiteral("Authorization: Bearer abc\nX-Trace id: 7"));
            show_sample(dialog);
            settle(&dialog);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("new_download_advanced") + suffix);
        }
        {
            // As the browser extension hands a find over: marked, with the frame's values and its cookies.
            http::RequestContext context;
            context.user_agent = "Mozilla/5.0 (X11; Linux x86_64) Chrome/131.0";
            context.referer = "https://player.example.com/embed/3";
            context.headers = {{"Origin", "https://player.example.com"}};
            context.cookies = std::make_shared<const std::vector<http::Cookie>>(
                std::vector<http::Cookie>{{"player.example.com", false, "/", true, 0, "sid", "4f1c9e"},
                                          {"media.example.com", true, "/", true, 0, "cdn", "a7"}});
            NewDownloadDialog dialog(&main_window, QStringLiteral("https://media.example.com/lecture/master.m3u8"),
                                     QStringLiteral("Lecture 03 - Signals"),
                                     QStringLiteral("https://player.example.com/embed/3"),
                                     QStringLiteral("https://example.com/course/3"), context);
            dialog.set_from_browser(nullptr);
            show_sample(dialog);
            settle(&dialog);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("new_download_from_browser") + suffix);
        }
        {
            NewDownloadDialog dialog(&main_window, QStringLiteral("https://media.example.com/gone/master.m3u8"));
            dialog.describe_timer->stop();
            dialog.preview->show_failure(QStringLiteral("HTTP 404"));
            settle(&dialog);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("new_download_failed") + suffix);
        }
        {
            config_manager().set("download_dir", "/home/ada/Downloads");
            SettingsDialog dialog(&main_window);
            settle(&dialog);
            saved &= save(on_backdrop(&dialog), dir, QStringLiteral("settings") + suffix);

            // The language list opened, its pop-up drawn where it appears.
            dialog.language_combo->showPopup();
            QTest::qWait(50);
            QWidget* popup = dialog.language_combo->view()->window();
            const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - dialog.mapToGlobal(QPoint(0, 0));
            const QPixmap popup_shot = popup->grab();
            saved &= save(on_backdrop(&dialog, [&](QPainter& painter,
                                                   QPoint origin) { painter.drawPixmap(origin + at, popup_shot); }),
                          dir, QStringLiteral("settings_language_list") + suffix);
            dialog.language_combo->hidePopup();
        }
    }
    return saved;
}

} // namespace larkspan

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    return larkspan::save_both_dialogs(dir) ? 0 : 1;
}
