#pragma once
// How the frameless windows sit on the desktop: whether translucency blends
// (without a compositing manager on X11 it shows black, so the windows then
// draw opaque, without the shadow margin, clipped to their rounded outline),
// and how the main window fits a small screen.
#include "constants/platform.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace larkspan {

// Whether a translucent window blends with what lies under it. Windows and
// macOS always composite, and so do Wayland and the offscreen platform; on
// X11 only a running compositing manager does (`x11_compositor`, absent when
// unknown: then assumed running).
bool translucency_blends(OsKind os, const QString& qpa_platform, std::optional<bool> x11_compositor);

// The answer for this process's desktop (asks the X server once per call).
bool desktop_blends_translucency();

// The margin left around a window's body for its shadow: `shadow` when
// translucency blends, none otherwise.
QMargins shadow_room(QMargins shadow, bool blends);

// The body's size on a screen with `room` free for it: `preferred` when it
// fits, else as much as fits (never below `minimum`).
QSize fit_body(QSize preferred, QSize minimum, QSize room);

// Where a frame of `frame_size` goes centred in `available`; when it is
// larger than that area its top-left corner stays inside, so the title bar
// can always be reached.
QPoint centred_inside(QSize frame_size, const QRect& available);

// Makes `window` a frameless window drawn by itself: translucent when the
// desktop blends, else opaque and clipped to a rounded outline of `radius`
// (kept up to date as the window resizes).
void make_rounded_window(QWidget* window, bool blends, int radius);

} // namespace larkspan
