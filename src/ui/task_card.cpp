#include "ui/task_card.h"

#include "i18n/i18n.h"
#include "ui/elided_label.h"
#include "ui/ui_text.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

// Read once, when the card code is first used.
const QString& font_family_css()
{
    static const QString* css = new QString(get_ui_font_css());
    return *css;
}

QString name_style(const QString& color)
{
    return QStringLiteral("background: transparent; border: none; font-family: %1; "
                          "font-size: 17px; font-weight: bold; color: %2;")
        .arg(font_family_css(), color);
}

QString status_style(const QString& color)
{
    return QStringLiteral("font-family: %1; font-size: 13px; background: transparent; "
                          "border: none; color: %2;")
        .arg(font_family_css(), color);
}

int whole_progress(double progress)
{
    return static_cast<int>(std::trunc(progress));
}

} // namespace

TaskCard::TaskCard(const TaskInfo& task_info, QWidget* parent) : QWidget(parent), task_info_(task_info)
{
    _build_layout();
    update_display(task_info);
}

void TaskCard::_build_layout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setSpacing(6);

    name_label = new ElidedLabel(this);
    name_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(name_label);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    status_label = new QLabel(this);
    percent_label = new QLabel(QStringLiteral("0%"), this);
    row->addWidget(status_label);
    row->addStretch();
    row->addWidget(percent_label);
    layout->addLayout(row);

    setMinimumHeight(76);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString TaskCard::_status_text(const TaskInfo& task_info)
{
    switch (task_info.status) {
    case TaskStatus::PARSING:
        return tr_text("parsing_address");
    case TaskStatus::DOWNLOADING:
        return tr_text("downloading") + QStringLiteral(" - ") +
               QString::fromStdString(format_download_speed_formatted(task_info.speed));
    case TaskStatus::MERGING:
        return tr_text("merging");
    case TaskStatus::COMPLETED:
        return tr_text("download_complete");
    case TaskStatus::FAILED:
        return tr_text("download_error");
    case TaskStatus::WAITING:
        return tr_text("waiting");
    default:
        return tr_text("unknown_status");
    }
}

void TaskCard::update_display(const TaskInfo& task_info)
{
    task_info_ = task_info;
    const QString name = QString::fromStdString(task_info_.save_filename) + QStringLiteral(".mp4");
    if (name != name_label->full_text()) {
        name_label->setText(name);
    }
    const QString status = _status_text(task_info_);
    if (status != status_label->text()) {
        status_label->setText(status);
    }
    const QString percent = QString::number(whole_progress(task_info_.progress)) + QLatin1Char('%');
    if (percent != percent_label->text()) {
        percent_label->setText(percent);
    }
    _apply_text_colors();
    update();
}

void TaskCard::set_selected(bool selected)
{
    if (selected == is_selected_) {
        return;
    }
    is_selected_ = selected;
    _apply_text_colors();
    update();
}

void TaskCard::_apply_text_colors()
{
    const char* name_color = _TEXT_NAME;
    const char* status_color = _TEXT_STATUS;
    if (task_info_.status == TaskStatus::COMPLETED) {
        name_color = _TEXT_NAME_GREEN;
        status_color = _TEXT_STATUS_GREEN;
    } else if (task_info_.status == TaskStatus::FAILED) {
        name_color = _TEXT_NAME_RED;
        status_color = _TEXT_STATUS_RED;
    }
    if (applied_name_color_ != QLatin1String(name_color)) {
        applied_name_color_ = QLatin1String(name_color);
        name_label->setStyleSheet(name_style(applied_name_color_));
    }
    if (applied_status_color_ != QLatin1String(status_color)) {
        applied_status_color_ = QLatin1String(status_color);
        status_label->setStyleSheet(status_style(applied_status_color_));
        percent_label->setStyleSheet(status_style(applied_status_color_));
    }
}

void TaskCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRectF rect = QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const int p = std::clamp(whole_progress(task_info_.progress), 0, 100);
    QPainterPath outline;
    outline.addRoundedRect(rect, _BORDER_RADIUS, _BORDER_RADIUS);

    QColor border;
    switch (task_info_.status) {
    case TaskStatus::COMPLETED:
        painter.fillPath(outline, is_selected_ ? _FILL_COMPLETED_SEL : _FILL_COMPLETED);
        border = is_selected_ ? _BORDER_COMPLETED_SEL : _BORDER_COMPLETED;
        break;
    case TaskStatus::FAILED:
        painter.fillPath(outline, is_selected_ ? _FILL_FAILED_SEL : _FILL_FAILED);
        border = is_selected_ ? _BORDER_FAILED_SEL : _BORDER_FAILED;
        break;
    default: {
        painter.fillPath(outline, is_selected_ ? _CARD_SELECTED_BG : _CARD_BASE_BG);
        if (p > 0) {
            const bool merging = task_info_.status == TaskStatus::MERGING;
            const QColor fill = merging ? (is_selected_ ? _FILL_MERGING_SEL : _FILL_MERGING)
                                        : (is_selected_ ? _FILL_DOWNLOADING_SEL : _FILL_DOWNLOADING);
            painter.save();
            painter.setClipPath(outline);
            painter.fillRect(QRectF(rect.left(), rect.top(), rect.width() * p / 100.0, rect.height()), fill);
            painter.restore();
        }
        border = is_selected_ ? _CARD_SELECTED_BORDER : _CARD_BORDER;
        break;
    }
    }

    QPen pen(border);
    pen.setWidthF(is_selected_ ? 1.5 : 1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

} // namespace larkspan
