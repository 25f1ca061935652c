#pragma once
// Message boxes with the main window's look wherever they open.
#include <QMessageBox>
#include <QString>

class QShowEvent;
class QWidget;

namespace larkspan {

// A box titled with the app_title text. Its style sheet is its own, so the
// dialogs' transparent QDialog rule (which would paint it black) never wins;
// its buttons are sized for their bold text; and it opens centred on its
// parent's window, or on the screen while that window is not shown.
class MessageBox : public QMessageBox {
    Q_OBJECT

public:
    MessageBox(Icon icon, const QString& text, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows `text` in a modal box with one button (the `confirm` text) and
// returns once it is closed.
void show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// The box's own sheet: the main window's rules for boxes, labels and buttons.
QString message_box_style_sheet();

} // namespace larkspan
