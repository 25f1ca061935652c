#include "dialog_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace larkspan::test {

MessageBoxCatcher::MessageBoxCatcher()
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

void MessageBoxCatcher::poll()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) {
            seen_.push_back({box->icon(), box->windowTitle(), box->text()});
            box->reject();
        }
    }
}

void send_mouse(QWidget* window, QEvent::Type type, QPoint global)
{
    const QPoint local = window->mapFromGlobal(global);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

QPoint global_centre(const QWidget* child)
{
    return child->mapToGlobal(child->rect().center());
}

} // namespace larkspan::test
