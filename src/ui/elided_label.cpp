/*
 * Keeps the whole text apart from the cut one that QLabel holds, and cuts it afresh on each
 * setText and resize, so a label that grows wider gets its lost words back.
 */
#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace larkspan {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
}

void ElidedLabel::setText(const QString& text)
{
    full_text_ = text;
    _update_elided_text();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _update_elided_text();
}

void ElidedLabel::_update_elided_text()
{
    const int width = std::max(0, contentsRect().width());
    const QString shown = fontMetrics().elidedText(full_text_, Qt::ElideRight, width);
    if (QLabel::text() != shown) {
        QLabel::setText(shown);
    }
    setToolTip(shown != full_text_ ? full_text_ : QString());
}

} // namespace larkspan
