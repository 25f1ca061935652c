#pragma once
// The frame that both dialogs share: a transparent frameless window with a
// 16 px margin around a shadowed, rounded shell holding the title bar, the
// content panel (heading and separator first) and the bottom bar. Where
// translucency does not blend (X11 without a compositor) the shell fills an
// opaque window clipped to its outline, without margin or shadow.
#include <QSize>
#include <QString>

class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace larkspan {

struct DialogChrome {
    QFrame* shell = nullptr;
    QFrame* title_bar = nullptr;
    QLabel* title_label = nullptr;
    QPushButton* close_btn = nullptr;
    QFrame* content_panel = nullptr;
    // Already holds the heading and the separator.
    QVBoxLayout* content_layout = nullptr;
    QLabel* heading = nullptr;
    QFrame* bottom_bar = nullptr;
};

// The transparent margin around the shell, where its shadow falls.
inline constexpr int DIALOG_SHELL_MARGIN = 16;

// Title, modality, frameless dialog flags, a translucent background (or a
// rounded mask) and a fixed size: `size` with the shadow margin, without it
// when translucency does not blend. Returns whether it blends.
bool setup_frameless_dialog(QDialog* dialog, const QString& title, QSize size);

// Builds the root layout and the shell's parts on `dialog`; the close button
// rejects the dialog. `blends` is setup_frameless_dialog's answer.
DialogChrome build_dialog_chrome(QDialog* dialog, const QString& title, const QString& title_icon_file,
                                 const QString& heading, int bottom_bar_height, bool blends);

} // namespace larkspan
