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

    // A button drawn for what it does: going on, losing something, or
    // leaving things as they are.
    QPushButton* add_answer(const QString& text, ButtonRole role);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _apply_theme_icon();
};

// Shows `text` in a modal box with one button and returns once it is
// closed. The button says `button_text`, or "OK" (the `confirm` text) when
// that is empty: a click that does more than close the box says what.
void show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                      const QString& button_text = QString());

// One answer of a question: a text that says what happens, and its role
// (which decides its place and makes a RejectRole answer the Escape key's).
struct QuestionAnswer {
    QString text;
    QMessageBox::ButtonRole role;
};

// Asks `text` with the answers in order. The one that keeps things as they
// are (RejectRole, else the first that is not destructive) is the default
// and the one Escape or closing the box gives. The index of the answer
// taken, or -1 when there was none to take.
int ask_question(QWidget* parent, const QString& text, const std::vector<QuestionAnswer>& answers);

// The box's own sheet: the dialogs' shell and the main window's buttons.
QString message_box_style_sheet();

// The theme's picture for a box of this kind (null for NoIcon).
QPixmap message_box_icon(QMessageBox::Icon icon);

} // namespace larkspan
