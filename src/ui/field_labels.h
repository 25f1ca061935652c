#pragma once
// The labels in front of the dialogs' fields.
#include <QString>

class QFrame;
class QWidget;

namespace larkspan {

// A QFrame "fieldLabelWidget": the icon of assets/icons scaled to 18 x 18
// ("fieldLabelIcon"), the text ("fieldLabel") and a stretch, spacing 8.
QFrame* build_icon_label_widget(const QString& icon_file, const QString& text, QWidget* parent = nullptr);

// A QWidget "fieldLabelWidget": the text ("fieldLabel") and a stretch, spacing 8.
QWidget* build_label_widget(const QString& text, QWidget* parent = nullptr);

} // namespace larkspan
