#include "ui/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#include <algorithm>

#ifdef LARKSPAN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace larkspan {

namespace {

// Keeps the window's mask on its rounded outline as it resizes.
class RoundedMask : public QObject {
public:
    RoundedMask(QWidget* window, int radius) : QObject(window), radius_(radius) { apply(window); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange) {
            apply(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    void apply(QWidget* window) const
    {
        // Maximised, the body fills the screen with square edges.
        if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            window->clearMask();
            return;
        }
        QPainterPath outline;
        outline.addRoundedRect(QRectF(window->rect()), radius_, radius_);
        window->setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

    int radius_;
};

#ifdef LARKSPAN_HAVE_XCB
// A compositing manager owns the selection _NET_WM_CM_S<screen>.
std::optional<bool> x11_compositor_running()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return std::nullopt;
    }
    const char* name = "_NET_WM_CM_S0";
    const xcb_intern_atom_cookie_t atom_cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atom_cookie, nullptr), &std::free);
    if (!atom) {
        return std::nullopt;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    if (!owner) {
        return std::nullopt;
    }
    return owner->owner != XCB_NONE;
}
#else
std::optional<bool> x11_compositor_running()
{
    return std::nullopt;
}
#endif

} // namespace

bool translucency_blends(OsKind os, const QString& qpa_platform, std::optional<bool> x11_compositor)
{
    if (os != OsKind::Other || qpa_platform != QLatin1String("xcb")) {
        return true;
    }
    return x11_compositor.value_or(true);
}

bool desktop_blends_translucency()
{
    const QString platform = QGuiApplication::platformName();
    const auto compositor = platform == QLatin1String("xcb") ? x11_compositor_running() : std::nullopt;
    return translucency_blends(current_os(), platform, compositor);
}

QMargins shadow_room(QMargins shadow, bool blends)
{
    return blends ? shadow : QMargins();
}

QSize fit_body(QSize preferred, QSize minimum, QSize room)
{
    return {std::clamp(room.width(), minimum.width(), preferred.width()),
            std::clamp(room.height(), minimum.height(), preferred.height())};
}

QPoint centred_inside(QSize frame_size, const QRect& available)
{
    QRect frame(QPoint(), frame_size);
    frame.moveCenter(available.center());
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

void make_rounded_window(QWidget* window, bool blends, int radius)
{
    if (blends) {
        window->setAttribute(Qt::WA_TranslucentBackground, true);
        return;
    }
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    window->installEventFilter(new RoundedMask(window, radius));
}

} // namespace larkspan
