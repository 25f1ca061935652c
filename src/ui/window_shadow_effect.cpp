#include "ui/window_shadow_effect.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace larkspan {

namespace {

// One pass of a running-sum box blur over a line of alpha values.
void box_blur_line(const int* in, int* out, int count, int stride, int half)
{
    const int window = 2 * half + 1;
    long sum = 0;
    for (int i = -half; i <= half; ++i) {
        sum += in[std::clamp(i, 0, count - 1) * stride];
    }
    for (int i = 0; i < count; ++i) {
        out[i * stride] = static_cast<int>(sum / window);
        const int add = std::min(i + half + 1, count - 1);
        const int drop = std::max(i - half, 0);
        sum += in[add * stride] - in[drop * stride];
    }
}

// Three box passes each way approximate a Gaussian with sigma = radius / 2.
void blur_alpha(std::vector<int>& alpha, int width, int height, int radius)
{
    const int half = std::max(1, radius / 3);
    std::vector<int> scratch(alpha.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            box_blur_line(&alpha[y * width], &scratch[y * width], width, 1, half);
        }
        for (int x = 0; x < width; ++x) {
            box_blur_line(&scratch[x], &alpha[x], height, width, half);
        }
    }
}

} // namespace

QImage shadow_image(const QImage& source, const QColor& color, int radius)
{
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width() + 2 * radius;
    const int height = argb.height() + 2 * radius;
    std::vector<int> alpha(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            alpha[(y + radius) * width + x + radius] = qAlpha(line[x]);
        }
    }
    if (radius > 0) {
        blur_alpha(alpha, width, height, radius);
    }
    QImage shadow(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = alpha[y * width + x] * color.alpha() / 255;
            line[x] = qRgba(color.red(), color.green(), color.blue(), a);
        }
    }
    return shadow;
}

void WindowShadowEffect::sourceChanged(ChangeFlags flags)
{
    QGraphicsDropShadowEffect::sourceChanged(flags);
    shadow_ = QPixmap();
}

void WindowShadowEffect::build_shadow()
{
    QPoint source_offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &source_offset, NoPad);
    const int radius = qRound(blurRadius());
    shadow_ = QPixmap::fromImage(shadow_image(source.toImage(), color(), radius));
    shadow_origin_ = QPointF(source_offset) + offset() - QPointF(radius, radius);
    built_for_ = sourceBoundingRect(Qt::LogicalCoordinates).size();
}

void WindowShadowEffect::draw(QPainter* painter)
{
    if (shadow_.isNull() || built_for_ != sourceBoundingRect(Qt::LogicalCoordinates).size()) {
        build_shadow();
    }
    painter->drawPixmap(shadow_origin_, shadow_);
    drawSource(painter);
}

} // namespace larkspan
