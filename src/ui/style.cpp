#include "ui/style.h"

#include "ui/window_shadow_effect.h"

#include "constants/constants.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <algorithm>

namespace larkspan {

namespace {

QString to_qstring(const std::filesystem::path& path)
{
    return QString::fromStdString(path_to_utf8(path));
}

// Alpha from the brightest channel, the colour channels left alone.
template <typename AlphaOf>
QImage with_alpha_from_brightness(const QImage& source, AlphaOf alpha_of)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int m = std::max({qRed(px), qGreen(px), qBlue(px)});
            line[x] = qRgba(qRed(px), qGreen(px), qBlue(px), alpha_of(m));
        }
    }
    return image;
}

constexpr int CUTOUT_THRESHOLD = 120;

} // namespace

std::filesystem::path assets_dir()
{
    return consts().RESOURCE_ROOT / "assets";
}

std::filesystem::path icons_dir()
{
    return assets_dir() / "icons";
}

std::filesystem::path images_dir()
{
    return assets_dir() / "images";
}

std::filesystem::path fonts_dir()
{
    return assets_dir() / "fonts";
}

QString icon_path(const QString& file_name)
{
    return to_qstring(icons_dir() / path_from_utf8(file_name.toStdString()));
}

QString image_path(const QString& file_name)
{
    return to_qstring(images_dir() / path_from_utf8(file_name.toStdString()));
}

QIcon load_icon(const QString& file_name)
{
    return QIcon(icon_path(file_name));
}

QPixmap load_icon_pixmap(const QString& file_name, QSize size)
{
    QPixmap pixmap(icon_path(file_name));
    if (pixmap.isNull()) {
        return pixmap;
    }
    return pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString replace_font_token(QString sheet)
{
    return sheet.replace(QLatin1String(UI_FONT_FAMILY_TOKEN), get_ui_font_css());
}

QString replace_down_arrow_token(QString sheet, const QString& arrow_path)
{
    QString forward = arrow_path;
    forward.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return sheet.replace(QLatin1String(DOWN_ARROW_PATH_TOKEN), forward);
}

QString style_sheet_path(const QString& native_path, OsKind os)
{
    QString path = native_path;
    if (os == OsKind::Windows) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return path;
}

QImage screen_blend_image(const QImage& image)
{
    return with_alpha_from_brightness(image, [](int m) { return m; });
}

QImage title_icon_cutout_image(const QImage& image)
{
    return with_alpha_from_brightness(image, [](int m) {
        if (m < CUTOUT_THRESHOLD) {
            return 0;
        }
        return std::clamp((m - CUTOUT_THRESHOLD) * 255 / (255 - CUTOUT_THRESHOLD), 0, 255);
    });
}

QPixmap apply_screen_blend(const QPixmap& pixmap)
{
    return QPixmap::fromImage(screen_blend_image(pixmap.toImage()));
}

QPixmap apply_title_icon_cutout(const QPixmap& pixmap, QSize target)
{
    const QPixmap scaled = pixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(title_icon_cutout_image(scaled.toImage()));
}

QGraphicsDropShadowEffect* apply_window_shadow(QWidget* window, QWidget* target)
{
    auto* effect = new WindowShadowEffect(window);
    effect->setBlurRadius(30);
    effect->setOffset(0, 10);
    effect->setColor(QColor(0, 0, 0, 130));
    target->setGraphicsEffect(effect);
    return effect;
}

const QString& main_window_style_template()
{
    static const auto* sheet = new QString(QStringLiteral(R"(
QMainWindow {
    background: transparent;
    color: #d4e0e8;
}
#centralWidget {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,
        stop: 0 #232b31, stop: 0.52 #21282d, stop: 1 #1c2328);
    border: 1px solid rgba(102, 148, 170, 0.82);
    border-radius: 12px;
    color: #d4e0e8;
}
QFrame#windowTitleBar {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0,
        stop: 0 rgba(90, 156, 171, 0.28), stop: 1 rgba(38, 92, 112, 0.24));
    border-top-left-radius: 12px;
    border-top-right-radius: 12px;
    border-bottom: 1px solid rgba(103, 186, 206, 0.32);
}
QLabel#windowTitleLabel {
    color: #d4e0e8;
    font-family: __UI_FONT_FAMILY__;
    font-size: 15px;
    font-weight: 600;
}
#centralWidget[fillsScreen="true"] {
    border: none;
    border-radius: 0px;
}
QFrame#windowTitleBar[fillsScreen="true"] {
    border-top-left-radius: 0px;
    border-top-right-radius: 0px;
}
QFrame#bottomBar[fillsScreen="true"] {
    border-bottom-left-radius: 0px;
    border-bottom-right-radius: 0px;
}
QPushButton#windowMinButton, QPushButton#windowMaxButton, QPushButton#windowCloseButton {
    background: transparent;
    border: none;
    border-radius: 6px;
    padding: 0px;
}
QPushButton#windowMinButton:hover, QPushButton#windowMaxButton:hover, QPushButton#windowCloseButton:hover {
    background: rgba(110, 170, 194, 0.16);
}
QFrame#topBar {
    background: transparent;
    border: none;
    border-radius: 0px;
}
QFrame#bottomBar {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,
        stop: 0 rgba(25, 83, 101, 0.9), stop: 1 rgba(16, 106, 122, 0.9));
    border-top: 1px solid rgba(90, 185, 205, 0.18);
    border-bottom-left-radius: 12px;
    border-bottom-right-radius: 12px;
}
QWidget#leftPanel {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,
        stop: 0 rgba(36, 48, 57, 0.78), stop: 1 rgba(30, 41, 49, 0.72));
    border: 1px solid rgba(97, 133, 150, 0.72);
    border-radius: 8px;
}
QFrame#rightPanel {
    background: rgba(11, 18, 24, 0.84);
    border: 1px solid rgba(97, 133, 150, 0.68);
    border-radius: 8px;
}
QLabel#statusLabel {
    color: #eef4f8;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
}
QLabel {
    color: #d4e0e8;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
}
QPushButton {
    background: rgba(58, 76, 88, 0.64);
    border: 1px solid rgba(109, 158, 181, 0.72);
    border-radius: 10px;
    color: #99d8e6;
    font-family: __UI_FONT_FAMILY__;
    font-size: 15px;
    font-weight: 600;
    padding: 0px 14px;
}
QPushButton:hover {
    background: rgba(74, 96, 110, 0.76);
}
QPushButton:pressed {
    background: rgba(52, 70, 82, 0.84);
}
QPushButton#newDownloadButton {
    color: #8fdcf0;
    font-size: 15px;
    font-weight: 600;
    text-align: center;
    padding: 0px 18px;
}
QPushButton#iconButton {
    font-size: 1px;
    padding: 0px;
}
QPushButton#cardAction, QPushButton#listAction {
    background: rgba(58, 76, 88, 0.72);
    border: 1px solid rgba(109, 158, 181, 0.64);
    border-radius: 6px;
    color: #a8e2ee;
    font-size: 12px;
    font-weight: 600;
    padding: 0px 10px;
}
QPushButton#cardAction:hover, QPushButton#listAction:hover {
    background: rgba(80, 106, 122, 0.86);
    color: #d4f4fa;
}
QPushButton#listAction:disabled {
    color: rgba(153, 183, 196, 0.45);
    border: 1px solid rgba(109, 158, 181, 0.28);
    background: rgba(58, 76, 88, 0.32);
}
QListWidget {
    background: transparent;
    border: none;
    outline: 0;
    padding: 0px;
}
QListWidget::item {
    border-radius: 6px;
    padding: 0px;
    margin: 0px;
}
QListWidget::item:selected {
    background: transparent;
}
QLabel#emptyHint {
    color: #b8cad6;
    font-family: __UI_FONT_FAMILY__;
    font-size: 14px;
    padding: 28px;
}
QPlainTextEdit#taskDetail {
    background: rgba(8, 14, 20, 0.84);
    border: none;
    border-radius: 8px;
    color: #dfe7ee;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    padding: 10px;
}
QMenu {
    background: #283238;
    border: 1px solid rgba(90, 136, 157, 0.68);
    color: #d4e0e8;
    font-size: 12px;
    padding: 4px;
}
QMenu::item {
    border-radius: 4px;
    padding: 5px 14px;
}
QMenu::item:selected {
    background: #33424b;
}
QMenu::item:disabled {
    color: rgba(160, 180, 192, 0.45);
}
QMenu::item:disabled:selected {
    background: transparent;
}
QLineEdit {
    background: #2d3e52;
    border: 1px solid #3d5c7f;
    border-radius: 4px;
    color: #e0e0e0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 11px;
    padding: 4px 8px;
}
QLineEdit:focus {
    border: 2px solid #00d4ff;
}
QComboBox {
    background: #2d3e52;
    border: 1px solid #3d5c7f;
    border-radius: 4px;
    color: #e0e0e0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 11px;
    padding: 4px 8px;
}
QComboBox::drop-down {
    border: none;
}
QComboBox QAbstractItemView {
    background: #2d3e52;
    border: 1px solid #3d5c7f;
    color: #e0e0e0;
    selection-background-color: #3d5c7f;
}
QDialog {
    background: #1e2531;
    color: #d4e0e8;
}
QMessageBox {
    background: #1e2531;
    color: #d4e0e8;
}
QProgressBar {
    background: #0f1620;
    border: 1px solid #3d5c7f;
    border-radius: 4px;
    color: #00d4ff;
    text-align: center;
    height: 16px;
}
QProgressBar::chunk {
    background: #00d4ff;
    border-radius: 4px;
}
QToolTip {
    background: #173146;
    border: 1px solid #3f8eb3;
    border-radius: 6px;
    color: #e2ecf2;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    padding: 5px 8px;
}
QScrollBar:vertical {
    background: transparent;
    width: 8px;
    border: none;
    margin: 0px;
    padding: 0px;
}
QScrollBar::handle:vertical {
    background: rgba(96, 152, 200, 0.45);
    min-height: 24px;
    margin: 0px 1px;
    border-radius: 3px;
}
QScrollBar::handle:vertical:hover {
    background: rgba(96, 152, 200, 0.75);
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: transparent;
}
QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical {
    width: 0px;
    height: 0px;
    border: none;
    background: none;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
    border: none;
    background: none;
}
)"));
    return *sheet;
}

QString main_window_style_sheet()
{
    return replace_font_token(main_window_style_template());
}

} // namespace larkspan
