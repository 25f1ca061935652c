#pragma once
// The style sheet of the two dialogs. Both share one set of rules; a few
// belong to one dialog only (the new download dialog's separator, suffix,
// cancel and disabled confirm; the settings dialog's browse button and
// drop-down lists, whose arrow image comes in through a token).
#include <QString>

namespace larkspan {

enum class DialogKind { NewDownload, Settings };

// The dialog's template, still holding "__UI_FONT_FAMILY__" (and, for the
// settings dialog, "__DOWN_ARROW_PATH__").
const QString& dialog_style_template(DialogKind kind);

// The template with every token replaced: the font stack and, for the
// settings dialog, the path of assets/icons/down.svg with forward slashes.
QString dialog_style_sheet(DialogKind kind);

} // namespace larkspan
