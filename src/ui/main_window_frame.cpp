// How the main window sits on the desktop: maximising and restoring it, and
// its place and size across runs.
#include "ui/main_window.h"

#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "ui/style.h"
#include "ui/ui_text.h"
#include "ui/window_placement.h"

#include <QFrame>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace larkspan {

namespace {

// The style sheet squares the body's edges on widgets so marked ("maximized"
// is QWidget's own, read-only property).
void mark_maximized(QWidget* widget, bool maximized)
{
    if (widget == nullptr || widget->property("fillsScreen").toBool() == maximized) {
        return;
    }
    widget->setProperty("fillsScreen", maximized);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

std::vector<QRect> available_areas()
{
    std::vector<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        areas.push_back(primary->availableGeometry());
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            areas.push_back(screen->availableGeometry());
        }
    }
    return areas;
}

} // namespace

bool MainWindow::_in_title_bar(const QPoint& window_position) const
{
    return title_bar_->rect().contains(title_bar_->mapFrom(this, window_position));
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && _in_title_bar(event->position().toPoint())) {
        _drag_offset.reset();
        toggle_maximized();
        event->accept();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

void MainWindow::toggle_maximized()
{
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void MainWindow::_apply_window_state()
{
    const bool maximized = isMaximized() || isFullScreen();
    applied_maximized_ = maximized;
    setContentsMargins(maximized ? QMargins() : shadow_margins_);
    if (QGraphicsEffect* shadow = centralWidget()->graphicsEffect()) {
        shadow->setEnabled(!maximized);
    }
    for (QWidget* widget :
         {centralWidget(), static_cast<QWidget*>(title_bar_), findChild<QWidget*>(QStringLiteral("bottomBar"))}) {
        mark_maximized(widget, maximized);
    }
    max_button_->setIcon(
        load_icon(maximized ? QStringLiteral("restore-circle.svg") : QStringLiteral("maximize-circle.svg")));
    max_button_->setToolTip(tr_text(maximized ? "restore_window" : "maximize_window"));
    if (isVisible()) {
        save_placement();
    }
}

void MainWindow::save_placement()
{
    ConfigManager& config = config_manager();
    if (config.read_only()) {
        return;
    }
    const bool maximized = isMaximized();
    // While maximised the frame to come back to is the normal one.
    const QRect frame = maximized ? normalGeometry() : geometry();
    if (frame.isValid()) {
        config.set_window_geometry({frame.x(), frame.y(), frame.width(), frame.height()});
    }
    config.set_window_maximized(maximized);
}

void MainWindow::show_placed()
{
    const auto saved = config_manager().get_window_geometry();
    const auto frame = saved ? clamp_to_screens(QRect(saved->x, saved->y, saved->width, saved->height),
                                                available_areas(), MINIMUM_BODY.grownBy(shadow_margins_))
                             : std::nullopt;
    if (frame) {
        resize(frame->size());
        move(frame->topLeft());
    } else {
        center_on_screen();
    }
    if (config_manager().get_window_maximized()) {
        showMaximized();
    } else {
        show();
    }
}

} // namespace larkspan
