#pragma once
// Moving a frameless window by its title bar: a left press inside the bar
// remembers where in the frame it was grabbed; moves with the left button
// held put the frame there; a release ends the drag.
#include <QPoint>

#include <optional>

class QMouseEvent;
class QWidget;

namespace larkspan {

class TitleBarDrag {
public:
    // Each returns true when it handled (and accepted) the event; false means
    // the window should give the event its default handling.
    bool press(QWidget* window, const QWidget* title_bar, QMouseEvent* event);
    bool move(QWidget* window, QMouseEvent* event);
    void release();

    const std::optional<QPoint>& drag_offset() const { return drag_offset_; }

private:
    std::optional<QPoint> drag_offset_;
};

} // namespace larkspan
