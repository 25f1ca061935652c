#include "ui/message_box.h"

#include "i18n/i18n.h"
#include "ui/style.h"
#include "ui/ui_text.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace larkspan {

namespace {

constexpr QSize MIN_BUTTON_SIZE(96, 34);

} // namespace

MessageBox::MessageBox(Icon icon, const QString& text, QWidget* parent)
    : QMessageBox(icon, tr_text("app_title"), text, NoButton, parent)
{
    setStyleSheet(message_box_style_sheet());
}

void MessageBox::showEvent(QShowEvent* event)
{
    for (QAbstractButton* button : buttons()) {
        button->setMinimumSize(MIN_BUTTON_SIZE);
    }
    QMessageBox::showEvent(event);
    const QWidget* host = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (host != nullptr && host->isVisible()) {
        return; // Qt centres it on the host
    }
    // At start-up the main window is built but not shown yet: Qt would
    // centre on where that hidden window happens to be.
    QScreen* screen = host != nullptr ? host->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    MessageBox box(icon, text, parent);
    box.setStandardButtons(QMessageBox::Ok);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setText(tr_text("confirm"));
    ok->setIcon(QIcon()); // like the question boxes' buttons: text only
    box.exec();
}

QString message_box_style_sheet()
{
    return replace_font_token(QStringLiteral(R"(
QMessageBox {
    background: #1e2531;
    color: #d4e0e8;
}
QMessageBox QLabel {
    background: transparent;
    color: #d4e0e8;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
}
QMessageBox QPushButton {
    background: rgba(58, 76, 88, 0.64);
    border: 1px solid rgba(109, 158, 181, 0.72);
    border-radius: 10px;
    color: #99d8e6;
    font-family: __UI_FONT_FAMILY__;
    font-size: 15px;
    font-weight: 600;
    padding: 0px 14px;
}
QMessageBox QPushButton:hover {
    background: rgba(74, 96, 110, 0.76);
}
QMessageBox QPushButton:pressed {
    background: rgba(52, 70, 82, 0.84);
}
)"));
}

} // namespace larkspan
