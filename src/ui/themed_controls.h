#pragma once
// One drop-down for every dialog: its pop-up is a plain list drawn by the
// style sheet (the style's own menu-like pop-up shows white scroll strips and
// hides entries behind them).
class QComboBox;

namespace larkspan {

// Call before items are added, once the combo box has its object name.
void theme_combo(QComboBox* combo);

} // namespace larkspan
