#include "ui/task_card.h"

#include "ui/elided_label.h"
#include "ui/task_actions.h"
#include "ui/task_texts.h"
#include "ui/ui_text.h"
#include "utils/ui_fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace larkspan {

namespace {

// Read once, when the card code is first used.
const QString& font_family_css()
{
    static const QString* css = new QString(get_ui_font_css());
    return *css;
}

// Each style names its label: a style without a selector would also reach
// the label's tool tip and draw it transparent, in the card's type.
QString name_style(const QString& color)
{
    return QStringLiteral("QLabel#cardName { background: transparent; border: none; font-family: %1; "
                          "font-size: 17px; font-weight: bold; color: %2; }")
        .arg(font_family_css(), color);
}

QString status_style(const QString& object_name, const QString& color)
{
    return QStringLiteral("QLabel#%1 { font-family: %2; font-size: 13px; background: transparent; "
                          "border: none; color: %3; }")
        .arg(object_name, font_family_css(), color);
}

// What the card says a completed task amounts to: the file, not the bytes fetched.
std::optional<std::uint64_t> output_size(const TaskInfo& task)
{
    if (task.status != TaskStatus::COMPLETED || task.output_file.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(task.output_file, ec);
    return ec ? std::nullopt : std::optional<std::uint64_t>(size);
}

constexpr QChar RECORDING_DOT{0x25CF};

int whole_progress(double progress)
{
    return std::isfinite(progress) ? static_cast<int>(std::trunc(std::clamp(progress, -1.0, 101.0))) : 0;
}

} // namespace

TaskCard::TaskCard(const TaskInfo& task_info, QWidget* parent)
    : QWidget(parent), task_info_(task_info), file_missing_(output_missing(task_info)),
      output_size_(output_size(task_info))
{
    _build_layout();
    update_display(task_info);
}

void TaskCard::_build_layout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setSpacing(4);

    name_label = new ElidedLabel(this);
    name_label->setObjectName(QStringLiteral("cardName"));
    name_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    top->addWidget(name_label);
    action_button = new QPushButton(this);
    action_button->setObjectName(QStringLiteral("cardAction"));
    action_button->setCursor(Qt::PointingHandCursor);
    action_button->setFocusPolicy(Qt::NoFocus);
    action_button->setFixedHeight(ACTION_HEIGHT);
    action_button->hide();
    connect(action_button, &QPushButton::clicked, this, [this] {
        if (!action_key_.isEmpty()) {
            emit action_requested(action_key_);
        }
    });
    top->addWidget(action_button, 0, Qt::AlignVCenter);
    layout->addLayout(top);
    layout->addSpacing(2);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    recording_dot = new QLabel(QString(RECORDING_DOT), this);
    recording_dot->setObjectName(QStringLiteral("cardRecordingDot"));
    recording_dot->setStyleSheet(status_style(recording_dot->objectName(), QLatin1String(_RECORDING_DOT)));
    recording_dot->setContentsMargins(0, 0, 5, 0);
    recording_dot->hide();
    row->addWidget(recording_dot);
    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("cardStatus"));
    percent_label = new QLabel(QStringLiteral("0%"), this);
    percent_label->setObjectName(QStringLiteral("cardPercent"));
    row->addWidget(status_label);
    row->addStretch();
    row->addWidget(percent_label);
    layout->addLayout(row);

    amounts_label = new ElidedLabel(this);
    amounts_label->setObjectName(QStringLiteral("cardAmounts"));
    amounts_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(amounts_label);

    setMinimumHeight(CARD_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TaskCard::update_display(const TaskInfo& task_info, std::optional<std::size_t> queue_place)
{
    queue_place_ = task_info.status == TaskStatus::WAITING ? queue_place : std::nullopt;
    const bool recheck = task_info.status != task_info_.status || task_info.output_file != task_info_.output_file;
    task_info_ = task_info;
    if (recheck) {
        file_missing_ = output_missing(task_info_);
        output_size_ = output_size(task_info_);
    }
    const CardTexts texts = card_texts(task_info_, file_missing_, output_size_, queue_place_);
    if (texts.name != name_label->full_text()) {
        name_label->setText(texts.name);
    }
    // The catalogue's recording line begins with the dot, which the card
    // draws in red on its own.
    const bool recording = texts.activity.startsWith(RECORDING_DOT);
    const QString activity = recording ? texts.activity.mid(1).trimmed() : texts.activity;
    recording_dot->setVisible(recording);
    if (activity != status_label->text()) {
        status_label->setText(activity);
    }
    if (texts.corner != percent_label->text()) {
        percent_label->setText(texts.corner);
    }
    if (texts.amounts != amounts_label->full_text()) {
        amounts_label->setText(texts.amounts);
    }
    _update_action_button();
    _apply_text_colors();
    update();
}

void TaskCard::recheck_file()
{
    const bool missing = output_missing(task_info_);
    if (missing != file_missing_) {
        file_missing_ = missing;
        output_size_ = output_size(task_info_);
        update_display(task_info_, queue_place_);
    }
}

void TaskCard::_update_action_button()
{
    const char* key = card_action(task_info_);
    const QString wanted = key ? QString::fromLatin1(key) : QString();
    if (wanted == action_key_) {
        return;
    }
    action_key_ = wanted;
    if (key) {
        action_button->setText(tr_text(key));
    }
    action_button->setVisible(key != nullptr);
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
    if (task_info_.status == TaskStatus::COMPLETED && !file_missing_) {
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
        for (QLabel* label : {static_cast<QLabel*>(status_label), percent_label, static_cast<QLabel*>(amounts_label)}) {
            label->setStyleSheet(status_style(label->objectName(), applied_status_color_));
        }
    }
}

// A recording has no end to measure against, only its limit when it has one.
double TaskCard::_fill_fraction() const
{
    if (task_info_.live) {
        const auto& limit = task_info_.duration_limit;
        if (!limit || limit->count() <= 0) {
            return 0.0;
        }
        return std::clamp(task_info_.recorded_seconds / static_cast<double>(limit->count()), 0.0, 1.0);
    }
    return std::clamp(whole_progress(task_info_.progress), 0, 100) / 100.0;
}

void TaskCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRectF rect = QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double fraction = _fill_fraction();
    QPainterPath outline;
    outline.addRoundedRect(rect, _BORDER_RADIUS, _BORDER_RADIUS);

    QColor border;
    // A completed task whose file went is no longer a result to open: drawn plain.
    const TaskStatus look =
        task_info_.status == TaskStatus::COMPLETED && file_missing_ ? TaskStatus::CANCELLED : task_info_.status;
    switch (look) {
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
        if (fraction > 0 && look == task_info_.status) {
            // A paused task keeps its progress in the calmer colour.
            const bool merging = task_info_.status == TaskStatus::MERGING || task_info_.status == TaskStatus::PAUSED;
            const QColor fill = merging ? (is_selected_ ? _FILL_MERGING_SEL : _FILL_MERGING)
                                        : (is_selected_ ? _FILL_DOWNLOADING_SEL : _FILL_DOWNLOADING);
            painter.save();
            painter.setClipPath(outline);
            painter.fillRect(QRectF(rect.left(), rect.top(), rect.width() * fraction, rect.height()), fill);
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
