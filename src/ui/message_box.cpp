#include "ui/message_box.h"

#include "i18n/i18n.h"
#include "ui/style.h"
#include "ui/ui_text.h"
#include "ui/window_frame.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

namespace larkspan {

namespace {

constexpr QSize MIN_BUTTON_SIZE(112, 36);
constexpr QSize ICON_SIZE(40, 40);
constexpr int SHELL_RADIUS = 12;

// How an answer's button looks: what goes on (accept), what is lost
// (destructive), or what leaves things as they are.
QString answer_look(QMessageBox::ButtonRole role)
{
    switch (role) {
    case QMessageBox::AcceptRole:
    case QMessageBox::YesRole:
        return QStringLiteral("accept");
    case QMessageBox::DestructiveRole:
        return QStringLiteral("destructive");
    default:
        return QStringLiteral("neutral");
    }
}

} // namespace

MessageBox::MessageBox(Icon icon, const QString& text, QWidget* parent)
    : QMessageBox(icon, tr_text("app_title"), text, NoButton, parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    make_rounded_window(this, desktop_blends_translucency(), SHELL_RADIUS);
    setStyleSheet(message_box_style_sheet());
}

QPushButton* MessageBox::add_answer(const QString& text, ButtonRole role)
{
    QPushButton* button = addButton(text, role);
    button->setProperty("answer", answer_look(role));
    // The button may already be polished under the box's sheet.
    button->style()->unpolish(button);
    button->style()->polish(button);
    return button;
}

// The theme's picture in place of the style's, keeping icon() as it was set.
void MessageBox::_apply_theme_icon()
{
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (label != nullptr && icon() != NoIcon) {
        label->setPixmap(message_box_icon(icon()));
    }
}

void MessageBox::showEvent(QShowEvent* event)
{
    // Never narrower than their text: QMessageBox squeezes its buttons to
    // their minimum when it fits itself to half the screen.
    for (QAbstractButton* button : buttons()) {
        button->ensurePolished();
        button->setMinimumSize(button->sizeHint().expandedTo(MIN_BUTTON_SIZE));
    }
    _apply_theme_icon();
    // QMessageBox rebuilds its grid whenever its parts change; by now they are final.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->setContentsMargins(28, 24, 28, 22);
        grid->setVerticalSpacing(18);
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

// The shell of the dialogs: a translucent window shows no style-sheet
// background of its own, so it is painted here.
void MessageBox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(outline, SHELL_RADIUS, SHELL_RADIUS);
    QLinearGradient fill(outline.topLeft(), outline.bottomRight());
    fill.setColorAt(0, QColor(0x24, 0x48, 0x5a));
    fill.setColorAt(0.55, QColor(0x1d, 0x41, 0x50));
    fill.setColorAt(1, QColor(0x1e, 0x46, 0x57));
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor(0x4c, 0xa9, 0xbd), 1.0));
    painter.drawPath(path);
}

void show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& button_text)
{
    MessageBox box(icon, text, parent);
    QPushButton* ok = box.add_answer(button_text.isEmpty() ? tr_text("confirm") : button_text, QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

int ask_question(QWidget* parent, const QString& text, const std::vector<QuestionAnswer>& answers)
{
    MessageBox box(QMessageBox::Question, text, parent);
    std::vector<QPushButton*> buttons;
    QPushButton* safe = nullptr;
    for (const auto& answer : answers) {
        QPushButton* button = box.add_answer(answer.text, answer.role);
        buttons.push_back(button);
        if (answer.role == QMessageBox::RejectRole && safe == nullptr) {
            safe = button;
        }
    }
    // The answer that keeps things as they are is the default and Escape's;
    // without one, the first that loses nothing.
    for (std::size_t i = 0; safe == nullptr && i < answers.size(); ++i) {
        if (answers[i].role != QMessageBox::DestructiveRole) {
            safe = buttons[i];
        }
    }
    if (safe != nullptr) {
        box.setDefaultButton(safe);
        box.setEscapeButton(safe);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == clicked) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QPixmap message_box_icon(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return load_icon_pixmap(QStringLiteral("box-information.svg"), ICON_SIZE);
    case QMessageBox::Warning:
        return load_icon_pixmap(QStringLiteral("box-warning.svg"), ICON_SIZE);
    case QMessageBox::Critical:
        return load_icon_pixmap(QStringLiteral("box-critical.svg"), ICON_SIZE);
    case QMessageBox::Question:
        return load_icon_pixmap(QStringLiteral("box-question.svg"), ICON_SIZE);
    default:
        return {};
    }
}

QString message_box_style_sheet()
{
    return replace_font_token(QStringLiteral(R"(
QMessageBox {
    background: transparent;
    color: #d4e0e8;
}
QMessageBox QLabel {
    background: transparent;
    color: #e2ecf2;
    font-family: __UI_FONT_FAMILY__;
    font-size: 14px;
}
QMessageBox QPushButton {
    background: rgba(58, 76, 88, 0.64);
    border: 1px solid rgba(109, 158, 181, 0.72);
    border-radius: 10px;
    color: #cfe9f0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 14px;
    font-weight: 600;
    padding: 0px 16px;
}
QMessageBox QPushButton:hover {
    background: rgba(74, 96, 110, 0.76);
}
QMessageBox QPushButton:pressed {
    background: rgba(52, 70, 82, 0.84);
}
QMessageBox QPushButton:focus {
    border: 1px solid #47d9f4;
}
QMessageBox QPushButton[answer="accept"] {
    background: rgba(55, 124, 140, 0.36);
    border: 2px solid #5cdde8;
    color: #9ff0f4;
}
QMessageBox QPushButton[answer="accept"]:hover {
    background: rgba(67, 146, 162, 0.42);
}
QMessageBox QPushButton[answer="destructive"] {
    background: rgba(124, 68, 51, 0.78);
    border: 2px solid #ff8749;
    color: #ffd2bb;
}
QMessageBox QPushButton[answer="destructive"]:hover {
    background: rgba(142, 77, 57, 0.86);
}
)"));
}

} // namespace larkspan
