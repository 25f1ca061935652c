#include "ui/title_bar_drag.h"

#include <QMouseEvent>
#include <QWidget>

namespace larkspan {

bool TitleBarDrag::press(QWidget* window, const QWidget* title_bar, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || title_bar == nullptr) {
        return false;
    }
    const QPoint in_bar = title_bar->mapFrom(window, event->position().toPoint());
    if (!title_bar->rect().contains(in_bar)) {
        return false;
    }
    drag_offset_ = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
    event->accept();
    return true;
}

bool TitleBarDrag::move(QWidget* window, QMouseEvent* event)
{
    if (!drag_offset_ || !(event->buttons() & Qt::LeftButton)) {
        return false;
    }
    window->move(event->globalPosition().toPoint() - *drag_offset_);
    event->accept();
    return true;
}

void TitleBarDrag::release()
{
    drag_offset_.reset();
}

} // namespace larkspan
