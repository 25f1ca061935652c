#pragma once
// The style sheet of the two dialogs. Both share one set of rules; a few
// belong to one dialog only (the new download dialog's separator, suffix,
// cancel and disabled confirm; the settings dialog's browse button). The
// drop-down's arrow and the check box's tick come in through tokens.
#include <QString>

namespace larkspan {

enum class DialogKind { NewDownload, Settings };

// The dialog's template, still holding "__UI_FONT_FAMILY__",
// "__DOWN_ARROW_PATH__" and "__CHECK_MARK_PATH__".
const QString& dialog_style_template(DialogKind kind);

// The template with every token replaced: the font stack and the paths of
// assets/icons/down.svg and check.svg with forward slashes.
QString dialog_style_sheet(DialogKind kind);

} // namespace larkspan
