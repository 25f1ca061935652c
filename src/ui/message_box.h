#pragma once
// Message and question boxes with the dialogs' look wherever they open.
#include <QMessageBox>
#include <QString>

#include <vector>

class QShowEvent;
class QWidget;

namespace larkspan {

// A box titled with the app_title text, drawn like the dialogs' shell
// (rounded, bordered, padded, the theme's icons). Its style sheet is its
// own, so the dialogs' transparent QDialog rule never wins; its buttons are
// sized for their bold text; and it opens centred on its parent's window,
// or on the screen while that window is not shown.
class MessageBox : public QMessageBox {
    Q_OBJECT

public:
    MessageBox(Icon icon, const QString& text, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _apply_theme_icon();
};

// Shows `text` in a modal box with one button (the `confirm` text) and
// returns once it is closed.
void show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// One answer of a question: a text that says what happens, and its role
// (which decides its place and makes a RejectRole answer the Escape key's).
struct QuestionAnswer {
    QString text;
    QMessageBox::ButtonRole role;
};

// Asks `text` with the answers in order; the first one is the default. The
// index of the answer clicked, or -1 when the box was closed otherwise.
int ask_question(QWidget* parent, const QString& text, const std::vector<QuestionAnswer>& answers);

// The box's own sheet: the dialogs' shell and the main window's buttons.
QString message_box_style_sheet();

// The theme's picture for a box of this kind (null for NoIcon).
QPixmap message_box_icon(QMessageBox::Icon icon);

} // namespace larkspan
