#pragma once
#include <QGraphicsDropShadowEffect>
#include <QPixmap>
#include <QPointF>
#include <QSizeF>

namespace larkspan {

// A drop shadow that blurs its source's outline once and reuses it. The
// shells it sits under keep their outline while their contents change, and
// Qt's own effect re-renders and re-blurs the whole window on every repaint
// of any child; this one paints only the region that changed over the
// remembered shadow.
class WindowShadowEffect : public QGraphicsDropShadowEffect {
    Q_OBJECT
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void build_shadow();

    QPixmap shadow_;
    QPointF shadow_origin_;
    QSizeF built_for_;
};

// The outline's alpha, tinted with `color` (its alpha scaled in) and blurred
// with a Gaussian-like kernel of the given radius; the result is padded by
// the radius on every side.
QImage shadow_image(const QImage& source, const QColor& color, int radius);

} // namespace larkspan
