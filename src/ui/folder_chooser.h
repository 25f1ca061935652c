#pragma once
// The folder chooser of the settings dialog.
#include <QString>

class QWidget;

namespace larkspan {

// The desktop's own folder chooser where the platform offers one; else
// Qt's, drawn in the dialogs' colours, wide enough for its columns. Empty
// when cancelled.
QString choose_folder(QWidget* parent, const QString& title, const QString& start_dir);

// The sheet of Qt's own chooser (tokens replaced).
QString folder_chooser_style_sheet();

} // namespace larkspan
