#include "ui/presentation_preview.h"

#include "ui/themed_controls.h"
#include "ui/ui_text.h"
#include "utils/helper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

constexpr int LIST_HEIGHT = 62;
constexpr QSize BUSY_SIZE(64, 6);
constexpr int URI_ROLE = Qt::UserRole;

QString text_of(const std::string& text)
{
    return QString::fromStdString(text);
}

QString clock_text(double seconds)
{
    const auto whole = static_cast<long long>(std::llround(seconds));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QChar('0')).arg(rest, 2, 10, QChar('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QChar('0'));
}

QString media_text(const MediaDescription& media)
{
    const auto segments = static_cast<long long>(media.segment_count);
    if (media.live) {
        return tr_text("preview_media_live", {{"segments", segments}});
    }
    return tr_text("preview_media", {{"duration", clock_text(media.duration).toStdString()}, {"segments", segments}});
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("previewCaption"));
    return label;
}

QListWidget* track_list(QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("trackList"));
    list->setFixedHeight(LIST_HEIGHT);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::TabFocus);
    return list;
}

QListWidgetItem* checkable_item(const QString& text, const std::optional<std::string>& uri, bool ticked,
                                QListWidget* list)
{
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    item->setData(URI_ROLE, text_of(uri.value_or(std::string())));
    return item;
}

void note_item(const QString& text, QListWidget* list)
{
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(Qt::ItemIsEnabled);
}

bool among(const std::vector<std::string>& uris, const std::optional<std::string>& uri)
{
    return std::find(uris.begin(), uris.end(), uri.value_or(std::string())) != uris.end();
}

std::vector<std::string> ticked_uris(const QListWidget* list)
{
    std::vector<std::string> uris;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked) {
            uris.push_back(item->data(URI_ROLE).toString().toStdString());
        }
    }
    return uris;
}

} // namespace

PresentationPreview::PresentationPreview(QWidget* parent) : QWidget(parent)
{
    _build_ui();
    clear();
}

void PresentationPreview::_build_ui()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* status_row = new QHBoxLayout();
    status_row->setSpacing(8);
    busy_bar = new QProgressBar(this);
    busy_bar->setObjectName(QStringLiteral("busyBar"));
    busy_bar->setRange(0, 0);
    busy_bar->setTextVisible(false);
    busy_bar->setFixedSize(BUSY_SIZE);
    status_row->addWidget(busy_bar, 0, Qt::AlignVCenter);
    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("previewStatus"));
    status_label->setWordWrap(true);
    status_row->addWidget(status_label, 1);
    column->addLayout(status_row);

    master_panel = new QWidget(this);
    auto* grid = new QGridLayout(master_panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->addWidget(caption(tr_text("preview_quality"), master_panel), 0, 0);
    quality_box = new QComboBox(master_panel);
    quality_box->setObjectName(QStringLiteral("comboField"));
    theme_combo(quality_box);
    connect(quality_box, &QComboBox::currentIndexChanged, this, &PresentationPreview::_on_variant_chosen);
    grid->addWidget(quality_box, 0, 1);
    auto* audio_caption_row = new QHBoxLayout();
    audio_caption_row->setSpacing(10);
    audio_caption_row->addWidget(caption(tr_text("preview_audio"), master_panel));
    no_sound_label = new QLabel(tr_text("preview_no_sound"), master_panel);
    no_sound_label->setObjectName(QStringLiteral("previewWarning"));
    no_sound_label->setVisible(false);
    audio_caption_row->addWidget(no_sound_label);
    audio_caption_row->addStretch();
    grid->addLayout(audio_caption_row, 1, 0, Qt::AlignTop);
    grid->addWidget(caption(tr_text("preview_subtitles"), master_panel), 1, 1, Qt::AlignTop);
    audio_list = track_list(master_panel);
    subtitle_list = track_list(master_panel);
    grid->addWidget(audio_list, 2, 0);
    grid->addWidget(subtitle_list, 2, 1);
    connect(audio_list, &QListWidget::itemChanged, this, &PresentationPreview::_update_no_sound);
    save_srt_check = new QCheckBox(tr_text("preview_save_srt"), master_panel);
    save_srt_check->setObjectName(QStringLiteral("previewCheck"));
    grid->addWidget(save_srt_check, 3, 1);
    size_label = new QLabel(master_panel);
    size_label->setObjectName(QStringLiteral("previewCaption"));
    grid->addWidget(size_label, 3, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(master_panel);
}

void PresentationPreview::clear()
{
    _end_rereading();
    description_.reset();
    variant_duration_.reset();
    _show_status(tr_text("preview_empty"), false, false);
    master_panel->setVisible(false);
}

void PresentationPreview::show_reading()
{
    _end_rereading();
    description_.reset();
    _show_status(tr_text("preview_reading"), true, false);
    master_panel->setVisible(false);
}

void PresentationPreview::show_rereading()
{
    // Nothing below moves while the answer is awaited: clicks land where aimed.
    setMinimumHeight(height());
    rereading_ = true;
    if (description_ && description_->is_master()) {
        size_label->setText(tr_text("preview_rereading"));
        return;
    }
    _show_status(tr_text("preview_rereading"), true, false);
}

void PresentationPreview::_end_rereading()
{
    rereading_ = false;
    setMinimumHeight(0);
}

void PresentationPreview::show_failure(const QString& cause)
{
    _end_rereading();
    description_.reset();
    _show_status(tr_text("preview_failed", {{"cause", cause.toStdString()}}), false, true);
    master_panel->setVisible(false);
}

void PresentationPreview::_show_status(const QString& text, bool busy, bool failure)
{
    busy_bar->setVisible(busy);
    status_label->setVisible(!text.isEmpty());
    status_label->setText(text);
    status_label->setProperty("failure", failure);
    status_label->style()->unpolish(status_label);
    status_label->style()->polish(status_label);
}

void PresentationPreview::show_description(const PresentationDescription& description,
                                           const ChoicePreferences& preferences)
{
    const auto chosen = rereading_ ? choice() : std::nullopt;
    kept_ = chosen && description_ ? keep_choice(*description_, *chosen) : std::nullopt;
    _end_rereading();
    description_ = description;
    preferences_ = preferences;
    variant_duration_.reset();
    if (!description.is_master()) {
        _show_status(description.media ? media_text(*description.media) : QString(), false, false);
        master_panel->setVisible(false);
        return;
    }
    _show_status(QString(), false, false);
    master_panel->setVisible(true);
    const VariantDescription* kept = kept_ ? kept_variant(description, *kept_) : nullptr;
    if (kept == nullptr) {
        kept_.reset(); // that variant is gone: the preferences choose afresh
    }
    const VariantDescription* preferred = kept != nullptr ? kept : preferred_variant(description, preferences);
    const QSignalBlocker blocker(quality_box);
    quality_box->clear();
    int preferred_index = 0;
    for (std::size_t i = 0; i < description.variants.size(); ++i) {
        const VariantDescription& variant = description.variants[i];
        quality_box->addItem(text_of(variant.label), text_of(variant.uri));
        if (&variant == preferred) {
            preferred_index = static_cast<int>(i);
        }
    }
    quality_box->setCurrentIndex(preferred_index);
    _on_variant_chosen(preferred_index);
    if (kept_) {
        save_srt_check->setChecked(kept_->also_save_srt && save_srt_check->isEnabled());
    }
    kept_.reset();
}

void PresentationPreview::_on_variant_chosen(int index)
{
    if (!description_ || index < 0 || index >= static_cast<int>(description_->variants.size())) {
        return;
    }
    const VariantDescription& variant = description_->variants[static_cast<std::size_t>(index)];
    PresentationChoice preselected = choose_for_variant(*description_, variant, preferences_);
    if (kept_) {
        preselected = kept_for_variant(*description_, variant, *kept_, preselected);
    }
    _fill_audio(variant, preselected);
    _fill_subtitles(variant, preselected);
    variant_duration_.reset();
    _update_size();
    emit variant_changed(text_of(variant.uri));
}

void PresentationPreview::_fill_audio(const VariantDescription& variant, const PresentationChoice& preselected)
{
    const QSignalBlocker blocker(audio_list);
    audio_list->clear();
    const auto renditions = description_->audio_of(variant);
    for (const RenditionDescription* rendition : renditions) {
        QString text = text_of(rendition_label(*rendition));
        if (rendition->is_default) {
            text += QStringLiteral(" · ") + tr_text("preview_default");
        }
        const std::string entry = choice_entry(renditions, *rendition);
        checkable_item(text, entry, among(preselected.audio_uris, entry), audio_list);
    }
    if (renditions.empty()) {
        note_item(tr_text("preview_audio_in_variant"), audio_list);
    }
    audio_list->setCurrentRow(0); // where the keyboard starts
    _update_no_sound();
}

// Without a ticked track the MP4 has no sound at all: the variant carries
// none of its own when its group names the sounds.
void PresentationPreview::_update_no_sound()
{
    const VariantDescription* variant = _variant();
    const bool offers_sound = variant != nullptr && !description_->audio_of(*variant).empty();
    no_sound_label->setVisible(offers_sound && ticked_uris(audio_list).empty());
}

void PresentationPreview::_fill_subtitles(const VariantDescription& variant, const PresentationChoice& preselected)
{
    subtitle_list->clear();
    for (const RenditionDescription* rendition : description_->subtitles_of(variant)) {
        if (rendition->uri) {
            checkable_item(text_of(rendition_label(*rendition)), rendition->uri,
                           among(preselected.subtitle_uris, rendition->uri), subtitle_list);
        }
    }
    const bool any_subtitles = subtitle_list->count() > 0;
    for (const ClosedCaptionsDescription* captions : description_->closed_captions_of(variant)) {
        note_item(text_of(closed_captions_label(*captions)), subtitle_list);
    }
    if (subtitle_list->count() == 0) {
        note_item(tr_text("preview_no_subtitles"), subtitle_list);
    }
    subtitle_list->setCurrentRow(0);
    save_srt_check->setEnabled(any_subtitles);
    if (!any_subtitles) {
        save_srt_check->setChecked(false);
    }
}

void PresentationPreview::set_variant_duration(const QString& variant_uri, std::optional<double> seconds)
{
    const VariantDescription* variant = _variant();
    if (variant == nullptr || text_of(variant->uri) != variant_uri) {
        return;
    }
    variant_duration_ = seconds;
    _update_size();
}

void PresentationPreview::_update_size()
{
    const VariantDescription* variant = _variant();
    const auto bytes =
        variant != nullptr && variant_duration_ ? estimated_size(*variant, *variant_duration_) : std::nullopt;
    size_label->setText(bytes ? tr_text("preview_size", {{"size", format_file_size(static_cast<double>(*bytes))}})
                              : tr_text("preview_size_unknown"));
}

const VariantDescription* PresentationPreview::_variant() const
{
    const int index = quality_box->currentIndex();
    if (!description_ || index < 0 || index >= static_cast<int>(description_->variants.size())) {
        return nullptr;
    }
    return &description_->variants[static_cast<std::size_t>(index)];
}

std::optional<PresentationChoice> PresentationPreview::choice() const
{
    if (!description_) {
        return std::nullopt;
    }
    PresentationChoice choice;
    if (const VariantDescription* variant = _variant()) {
        choice.variant_uri = variant->uri;
        choice.audio_uris = ticked_uris(audio_list);
        choice.subtitle_uris = ticked_uris(subtitle_list);
        choice.also_save_srt = save_srt_check->isChecked() && !choice.subtitle_uris.empty();
    }
    return choice;
}

} // namespace larkspan
