// Saves pictures of both dialogs in both languages. Each dialog is rendered
// with its translucency and shadow over a backdrop in the main window's
// colours, under a parent that carries the main window's sheet, as when the
// main window opens it. Run by scripts/screenshots_dialogs.sh (offscreen).
//   dialog_screenshots <output-folder>
#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "ui/new_download_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <functional>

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
