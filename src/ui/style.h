#pragma once
// The shared look of every window: asset locations, style-sheet tokens, the
// two logo filters and the window shadow. MainWindow and both dialogs build
// on these; the main window's own sheet lives here as well.
#include "constants/platform.h"

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <filesystem>

class QIcon;
class QWidget;
class QGraphicsDropShadowEffect;

namespace larkspan {

// Tokens that style-sheet templates carry in place of run-time values.
inline constexpr const char* UI_FONT_FAMILY_TOKEN = "__UI_FONT_FAMILY__";
inline constexpr const char* DOWN_ARROW_PATH_TOKEN = "__DOWN_ARROW_PATH__";

// <RESOURCE_ROOT>/assets and its three subfolders.
std::filesystem::path assets_dir();
std::filesystem::path icons_dir();
std::filesystem::path images_dir();
std::filesystem::path fonts_dir();

// Path of an asset file as a QString (e.g. icon_path("close-circle.svg")).
QString icon_path(const QString& file_name);
QString image_path(const QString& file_name);

// An icon from assets/icons (empty icon when the file is missing).
QIcon load_icon(const QString& file_name);

// A pixmap from assets/icons scaled to fit `size`, aspect ratio kept, smooth;
// a null pixmap when the file is missing. Used for icons shown in labels.
QPixmap load_icon_pixmap(const QString& file_name, QSize size);

// Replaces every "__UI_FONT_FAMILY__" with get_ui_font_css().
QString replace_font_token(QString sheet);

// Replaces every "__DOWN_ARROW_PATH__" with `arrow_path` written with
// forward slashes (style sheets want them on every system).
QString replace_down_arrow_token(QString sheet, const QString& arrow_path);

// A file-system path as a style sheet wants it: on Windows backslashes turn
// into forward slashes; elsewhere the text is left alone.
QString style_sheet_path(const QString& native_path, OsKind os = current_os());

// The main window's sheet: its template with the tokens replaced.
QString main_window_style_sheet();
// The template itself, still holding "__UI_FONT_FAMILY__".
const QString& main_window_style_template();

// Screen blend: alpha becomes max(r, g, b), colour channels unchanged, so a
// logo drawn on black sits on any background. Result is non-premultiplied.
QPixmap apply_screen_blend(const QPixmap& pixmap);

// The two filters on images (what the pixmap versions run after converting).
QImage screen_blend_image(const QImage& image);
QImage title_icon_cutout_image(const QImage& image);

// Title-icon cut-out: scale to fit `target` (aspect kept, smooth), then
// alpha = 0 below max(r, g, b) = 120, else (m - 120) * 255 / 135.
QPixmap apply_title_icon_cutout(const QPixmap& pixmap, QSize target);

// The shared window shadow (blur 30, offset (0, 10), black at alpha 130) on
// `target`; the effect's QObject parent is `window`. The effect is a
// QGraphicsDropShadowEffect that blurs the outline once (WindowShadowEffect).
QGraphicsDropShadowEffect* apply_window_shadow(QWidget* window, QWidget* target);

} // namespace larkspan
