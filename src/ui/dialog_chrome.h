#pragma once
// The frame that both dialogs share: a transparent frameless window with a
// 16 px margin around a shadowed, rounded shell holding the title bar, the
// content panel (heading and separator first) and the bottom bar.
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

// Title, modality, fixed size, frameless dialog flags, translucent background.
void setup_frameless_dialog(QDialog* dialog, const QString& title, QSize size);

// Builds the root layout and the shell's parts on `dialog`; the close button
// rejects the dialog.
DialogChrome build_dialog_chrome(QDialog* dialog, const QString& title, const QString& title_icon_file,
                                 const QString& heading, int bottom_bar_height);

} // namespace larkspan
