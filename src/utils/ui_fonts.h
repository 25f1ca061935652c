#pragma once
// The interface font: the bundled files, registered once per process, and the
// two ways of naming the family list (a QFont for widgets, a CSS font stack
// for style sheets).
#include <QFont>
#include <QString>

#include <optional>
#include <vector>

namespace larkspan {

// Registers assets/fonts/{JetBrainsMono-Regular, MiSans-Light, MiSans-Regular,
// MiSans-Semibold, JetBrainsMono-SemiBold, JetBrainsMono-Bold}.ttf with the
// application font database on the first call; later calls return at once.
// Needs the QGuiApplication to exist.
void load_ui_fonts();

// A font on the family list "JetBrains Mono", "MiSans". Without a point size
// the font keeps Qt's default size.
QFont create_ui_font(std::optional<int> point_size = std::nullopt, QFont::Weight weight = QFont::Normal);

// The font stack for style sheets: "JetBrains Mono", "MiSans" (names quoted).
QString get_ui_font_css();

// The ids that load_ui_fonts obtained from the font database (-1 for a file
// that could not be registered); empty before the first call.
const std::vector<int>& ui_font_ids();

} // namespace larkspan
