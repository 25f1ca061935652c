#pragma once
// Where the main window goes at a start after the user moved or resized it
// in an earlier run: the screens may have changed in between.
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace larkspan {

// The saved frame `saved` placed on the screens whose available areas are
// `screens` (the primary first): on the screen it overlaps most, else the
// primary; no larger than that screen's area nor smaller than `minimum`
// (unless the area is smaller still), and moved inside it. Absent when there
// is no screen or nothing was saved (an empty rectangle).
std::optional<QRect> clamp_to_screens(const QRect& saved, const std::vector<QRect>& screens, QSize minimum);

} // namespace larkspan
