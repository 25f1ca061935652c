#include "dialog_test_support.h"

#include "i18n/i18n.h"
#include "ui/message_box.h"
#include "ui/new_download_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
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

// Over a dialog (whose sheet makes QDialog transparent) the box still has
// the dialogs' shell: rounded and bordered, filled, padded, with the theme's
// icon and a button that is drawn as one.
TEST(MessageBox, HasTheDialogsShellWhereverItOpens)
{
    NewDownloadDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    with_shown_box(&dialog, [](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), text_of("app_title"));
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        const QImage face = box.grab().toImage();
        EXPECT_EQ(qAlpha(face.pixel(1, 1)), 0) << "the corner is rounded off";
        const QColor inside = face.pixelColor(face.width() / 2, 4);
        EXPECT_EQ(inside.alpha(), 255);
        EXPECT_GT(inside.blue(), 60) << "the shell's blue-green, not black";
        auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                  message_box_icon(QMessageBox::Warning).toImage().convertToFormat(QImage::Format_ARGB32));
        EXPECT_GE(box.layout()->contentsMargins().left(), 24);
        const auto buttons = box.buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), text_of("confirm"));
        EXPECT_GE(buttons[0]->width(), 96);
        EXPECT_GE(buttons[0]->height(), 34);
        const QImage button = buttons[0]->grab().toImage();
        EXPECT_NE(button.pixelColor(button.width() / 2, 4), face.pixelColor(face.width() / 2, 4));
    });
}

// Each answer says what it does; Escape (or closing the box) takes the one
// that leaves things as they are.
TEST(MessageBox, QuestionsAnswerWithTheButtonsTheyWereGiven)
{
    const std::vector<QuestionAnswer> answers{{QStringLiteral("Stop and keep"), QMessageBox::AcceptRole},
                                              {QStringLiteral("Discard recording"), QMessageBox::DestructiveRole},
                                              {QStringLiteral("Continue recording"), QMessageBox::RejectRole}};
    for (int pick = 0; pick < 3; ++pick) {
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QStringList texts;
            for (QAbstractButton* button : box->buttons()) {
                texts << button->text();
            }
            EXPECT_EQ(texts.size(), 3);
            for (const auto& answer : answers) {
                EXPECT_TRUE(texts.contains(answer.text)) << answer.text.toStdString();
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answers[static_cast<std::size_t>(pick)].text) {
                    button->click();
                }
            }
        });
        EXPECT_EQ(ask_question(nullptr, QStringLiteral("question"), answers), pick);
    }
    QTimer::singleShot(50, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(ask_question(nullptr, QStringLiteral("question"), answers), 2);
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
