#include "dialog_test_support.h"

#include "i18n/i18n.h"
#include "ui/message_box.h"
#include "ui/new_download_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace larkspan {
namespace {

QString text_of(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

// Runs show_message_box and inspects the box while it is up.
void with_shown_box(QWidget* parent, const std::function<void(QMessageBox&)>& inspect)
{
    bool inspected = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) {
            inspect(*box);
            inspected = true;
            box->accept();
        }
    });
    show_message_box(parent, QMessageBox::Warning, QStringLiteral("text"));
    EXPECT_TRUE(inspected);
}

TEST(MessageBox, OverADialogItHasTheMainWindowsLookNotTheDialogsTransparency)
{
    NewDownloadDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    with_shown_box(&dialog, [](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), text_of("app_title"));
        const QImage face = box.grab().toImage();
        EXPECT_EQ(face.pixelColor(3, 3), QColor(0x1e, 0x25, 0x31)); // not transparent, not black
        const auto buttons = box.buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), text_of("confirm"));
        EXPECT_GE(buttons[0]->width(), 96);
        EXPECT_GE(buttons[0]->height(), 34);
        // The button is drawn with its own fill, not on the bare background.
        const QImage button = buttons[0]->grab().toImage();
        EXPECT_NE(button.pixelColor(button.width() / 2, 4), QColor(0x1e, 0x25, 0x31));
    });
}

TEST(MessageBox, WithAHiddenParentItOpensCentredOnTheScreen)
{
    QWidget hidden; // the main window at start-up: built, not shown
    hidden.setGeometry(0, 0, 1000, 760);
    with_shown_box(&hidden, [](QMessageBox& box) {
        const QPoint screen_centre = box.screen()->availableGeometry().center();
        const QPoint box_centre = box.frameGeometry().center();
        EXPECT_LE((box_centre - screen_centre).manhattanLength(), 4)
            << box_centre.x() << "," << box_centre.y() << " vs " << screen_centre.x() << "," << screen_centre.y();
    });
}

} // namespace
} // namespace larkspan
