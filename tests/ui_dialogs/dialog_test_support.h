#pragma once
// Helpers for driving the modal dialogs offscreen.
#include <QEvent>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <vector>

class QMouseEvent;
class QWidget;

namespace larkspan::test {

struct SeenMessageBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// While alive, closes every message box that opens and records what it said,
// so code under test that runs a box modally returns.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    const std::vector<SeenMessageBox>& seen() const { return seen_; }

private:
    void poll();

    QTimer timer_;
    std::vector<SeenMessageBox> seen_;
};

// Sends a mouse event to `window` with the cursor at `global` (screen
// coordinates) and the left button as the one pressed / held.
void send_mouse(QWidget* window, QEvent::Type type, QPoint global);

// The centre of `child` in screen coordinates.
QPoint global_centre(const QWidget* child);

} // namespace larkspan::test
