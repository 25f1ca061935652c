/*
 * Builds the frame of a dialog in two calls. setup_frameless_dialog comes first: it sets flags,
 * size and outline and finds out whether translucency blends; its answer must be handed to
 * build_dialog_chrome, as both pick their margin from it. The second call lays out the shell from
 * top to bottom and returns pointers to its parts, so the caller can fill content_layout and the
 * bottom bar, which is left empty. The object names tie the widgets to the style sheet. The
 * widgets belong to their Qt parents, not to the DialogChrome.
 */
#include "ui/dialog_chrome.h"

#include "ui/style.h"
#include "ui/window_frame.h"
#include "utils/ui_fonts.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The same 12 px as the corners of dialogShell, titleBar and bottomBar in the dialogs' style
// sheet; change them together, or the window's outline and the painted corners part.
constexpr int SHELL_RADIUS = 12;
constexpr int TITLE_BAR_HEIGHT = 62;
constexpr int TITLE_ICON_SIZE = 18;
constexpr int CLOSE_BUTTON_SIZE = 24;
constexpr int CLOSE_ICON_SIZE = 18;
constexpr int TITLE_POINT_SIZE = 12;

// Stores the title label and close button in chrome itself, but leaves it to the caller to store
// the returned bar.
QFrame* build_title_bar(QDialog* dialog, QFrame* shell, const QString& title, const QString& icon_file,
                        DialogChrome& chrome)
{
    auto* bar = new QFrame(shell);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setFixedHeight(TITLE_BAR_HEIGHT);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(18, 10, 16, 10);
    layout->setSpacing(10);

    auto* icon = new QLabel(bar);
    icon->setObjectName(QStringLiteral("titleIcon"));
    icon->setPixmap(load_icon_pixmap(icon_file, QSize(TITLE_ICON_SIZE, TITLE_ICON_SIZE)));
    layout->addWidget(icon);

    chrome.title_label = new QLabel(title, bar);
    chrome.title_label->setFont(create_ui_font(TITLE_POINT_SIZE, QFont::DemiBold));
    layout->addWidget(chrome.title_label);
    // Pushes the close button to the right edge.
    layout->addStretch();

    chrome.close_btn = new QPushButton(bar);
    chrome.close_btn->setObjectName(QStringLiteral("titleCloseButton"));
    // Enter in a field must confirm, never close: only the confirm button is a default.
    chrome.close_btn->setAutoDefault(false);
    chrome.close_btn->setFixedSize(CLOSE_BUTTON_SIZE, CLOSE_BUTTON_SIZE);
    chrome.close_btn->setIcon(load_icon(QStringLiteral("close-circle.svg")));
    chrome.close_btn->setIconSize(QSize(CLOSE_ICON_SIZE, CLOSE_ICON_SIZE));
    // Closing this way gives the dialog the Rejected result, as Escape does.
    QObject::connect(chrome.close_btn, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(chrome.close_btn);
    return bar;
}

QFrame* build_content_panel(QFrame* shell, const QString& heading, DialogChrome& chrome)
{
    auto* panel = new QFrame(shell);
    panel->setObjectName(QStringLiteral("contentPanel"));
    chrome.content_layout = new QVBoxLayout(panel);
    chrome.content_layout->setContentsMargins(28, 16, 28, 16);
    chrome.content_layout->setSpacing(10);

    chrome.heading = new QLabel(heading, panel);
    chrome.heading->setObjectName(QStringLiteral("heading"));
    // The sheet's bottom margin gives the label a frame, and a framed label
    // indents its text by default; keep it flush with the rows below.
    chrome.heading->setIndent(0);
    chrome.content_layout->addWidget(chrome.heading);

    auto* separator = new QFrame(panel);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFixedHeight(1);
    chrome.content_layout->addWidget(separator);
    return panel;
}

} // namespace

bool setup_frameless_dialog(QDialog* dialog, const QString& title, QSize size)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    const bool blends = desktop_blends_translucency();
    const int margin = blends ? 0 : DIALOG_SHELL_MARGIN;
    // Without blending, a size of 600 x 400 becomes 568 x 368, 16 px less on each side, so the
    // shell is as large as it would be inside the margin.
    dialog->setFixedSize(size.shrunkBy(QMargins(margin, margin, margin, margin)));
    make_rounded_window(dialog, blends, SHELL_RADIUS);
    return blends;
}

DialogChrome build_dialog_chrome(QDialog* dialog, const QString& title, const QString& title_icon_file,
                                 const QString& heading, int bottom_bar_height, bool blends)
{
    DialogChrome chrome;
    auto* root = new QVBoxLayout(dialog);
    // The reverse of the choice in setup_frameless_dialog. With a different blends here the shell
    // would lose the margin twice, or its shadow would have no room.
    const int margin = blends ? DIALOG_SHELL_MARGIN : 0;
    root->setContentsMargins(margin, margin, margin, margin);
    root->setSpacing(0);

    chrome.shell = new QFrame(dialog);
    chrome.shell->setObjectName(QStringLiteral("dialogShell"));
    if (blends) {
        apply_window_shadow(dialog, chrome.shell);
    }
    root->addWidget(chrome.shell);

    auto* shell_layout = new QVBoxLayout(chrome.shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);

    chrome.title_bar = build_title_bar(dialog, chrome.shell, title, title_icon_file, chrome);
    shell_layout->addWidget(chrome.title_bar);
    chrome.content_panel = build_content_panel(chrome.shell, heading, chrome);
    // Only the panel stretches, as both bars have fixed heights: a 368 px shell with a 60 px
    // bottom bar leaves it 368 - 62 - 60 = 246 px.
    shell_layout->addWidget(chrome.content_panel, 1);

    chrome.bottom_bar = new QFrame(chrome.shell);
    chrome.bottom_bar->setObjectName(QStringLiteral("bottomBar"));
    chrome.bottom_bar->setFixedHeight(bottom_bar_height);
    shell_layout->addWidget(chrome.bottom_bar);
    return chrome;
}

} // namespace larkspan
