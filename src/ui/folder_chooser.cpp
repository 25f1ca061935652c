/*
 * Asks the user for a folder with a QFileDialog in the program's dark look and returns its path,
 * or an empty string on cancel. choose_folder blocks in exec() until the dialog closes, so the
 * style, size and column widths are all set before that.
 */
#include "ui/folder_chooser.h"

#include "ui/style.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

namespace larkspan {

namespace {

constexpr QSize CHOOSER_SIZE(860, 540);
constexpr int SIDEBAR_WIDTH = 200;

} // namespace

// Each selector starts with QFileDialog, so the rules would stay within the chooser even if the
// sheet were set on a wider widget. The font token is filled in on each call.
QString folder_chooser_style_sheet()
{
    return replace_font_token(QStringLiteral(R"(
QFileDialog {
    background: #1e2531;
    color: #d4e0e8;
}
QFileDialog QWidget {
    font-family: __UI_FONT_FAMILY__;
    font-size: 13px;
}
QFileDialog QLabel {
    background: transparent;
    color: #d4e0e8;
}
QFileDialog QListView, QFileDialog QTreeView {
    background: #151c25;
    alternate-background-color: #19212b;
    border: 1px solid rgba(90, 136, 157, 0.68);
    border-radius: 6px;
    color: #dbe9f0;
    selection-background-color: #245c7e;
    selection-color: #ffffff;
}
QFileDialog QHeaderView::section {
    background: #22303c;
    border: none;
    border-right: 1px solid #2f4150;
    color: #c4d4de;
    padding: 4px 8px;
}
QFileDialog QLineEdit, QFileDialog QComboBox {
    background: #2d3e52;
    border: 1px solid #3d5c7f;
    border-radius: 4px;
    color: #e0e0e0;
    padding: 4px 8px;
}
QFileDialog QComboBox QAbstractItemView {
    background: #2d3e52;
    color: #e0e0e0;
    selection-background-color: #3d5c7f;
}
QFileDialog QPushButton {
    background: rgba(58, 76, 88, 0.9);
    border: 1px solid rgba(109, 158, 181, 0.72);
    border-radius: 8px;
    color: #cfe9f0;
    font-weight: 600;
    min-height: 30px;
    padding: 0px 16px;
}
QFileDialog QPushButton:hover {
    background: rgba(74, 96, 110, 0.95);
}
QFileDialog QPushButton:default {
    border: 2px solid #5cdde8;
}
QFileDialog QToolButton {
    background: rgba(58, 76, 88, 0.64);
    border: 1px solid rgba(109, 158, 181, 0.5);
    border-radius: 4px;
    padding: 2px;
}
QFileDialog QToolButton:hover {
    background: rgba(74, 96, 110, 0.9);
}
)"));
}

QString choose_folder(QWidget* parent, const QString& title, const QString& start_dir)
{
    QFileDialog dialog(parent, title, start_dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only Qt's own dialog reads these; a native one ignores them.
    dialog.setStyleSheet(folder_chooser_style_sheet());
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(CHOOSER_SIZE);
    // "splitter" and "treeView" are object names inside Qt's own dialog, not this program's.
    // findChild gives null where they are absent, and the default layout then stays.
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        // Of the 860 px, 200 go to the sidebar and 660 to the list.
        splitter->setSizes({SIDEBAR_WIDTH, CHOOSER_SIZE.width() - SIDEBAR_WIDTH});
    }
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Column 0 holds the names and takes the width that the other columns, sized to their
        // contents, leave over.
        tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < tree->header()->count(); ++column) {
            tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList chosen = dialog.selectedFiles();
    // constFirst needs a list with at least one entry, so an empty selection is answered like a
    // cancel.
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}

} // namespace larkspan
