#include "ui/window_placement.h"

#include <algorithm>

namespace larkspan {

namespace {

long long overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
}

} // namespace

std::optional<QRect> clamp_to_screens(const QRect& saved, const std::vector<QRect>& screens, QSize minimum)
{
    if (saved.isEmpty() || screens.empty()) {
        return std::nullopt;
    }
    const auto best = std::max_element(screens.begin(), screens.end(), [&](const QRect& a, const QRect& b) {
        return overlap(saved, a) < overlap(saved, b);
    });
    const QRect area = overlap(saved, *best) > 0 ? *best : screens.front();
    const int width = std::min(std::max(saved.width(), minimum.width()), area.width());
    const int height = std::min(std::max(saved.height(), minimum.height()), area.height());
    const int x = std::clamp(saved.x(), area.left(), area.left() + area.width() - width);
    const int y = std::clamp(saved.y(), area.top(), area.top() + area.height() - height);
    return QRect(x, y, width, height);
}

} // namespace larkspan
