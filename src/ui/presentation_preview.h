#pragma once
#include "m3u8_handler/presentation_choice.h"
#include "m3u8_handler/presentation_description.h"
#include "ui/kept_choice.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;

namespace larkspan {

// What an address offers and what of it to take: the quality, the audio
// tracks (several may be ticked; the first is the default track), the
// subtitle tracks, and an estimate of the size. For a media playlist, its
// length; while reading, a busy bar; after a failure, its cause.
class PresentationPreview : public QWidget {
    Q_OBJECT

public:
    explicit PresentationPreview(QWidget* parent = nullptr);

    // Nothing to show (no address).
    void clear();
    void show_reading();
    // The same address read again: what is shown stays, at its size, saying
    // "Reading…" in place, and the next description keeps what was chosen
    // wherever it still offers it.
    void show_rereading();
    bool is_rereading() const { return rereading_; }
    void show_failure(const QString& cause);
    // Fills the lists, preselected by `preferences`; a master playlist then
    // asks for its chosen variant's duration through variant_changed().
    void show_description(const PresentationDescription& description, const ChoicePreferences& preferences);
    // The duration of `variant_uri`'s media playlist, absent when unknown.
    void set_variant_duration(const QString& variant_uri, std::optional<double> seconds);

    // What is ticked; absent until a description was shown.
    std::optional<PresentationChoice> choice() const;
    bool has_description() const { return description_.has_value(); }

    QProgressBar* busy_bar = nullptr;
    QLabel* status_label = nullptr; // reading, the failure's cause, a media playlist's length
    QWidget* master_panel = nullptr;
    QComboBox* quality_box = nullptr;
    QListWidget* audio_list = nullptr;
    QListWidget* subtitle_list = nullptr;
    QCheckBox* save_srt_check = nullptr;
    QLabel* size_label = nullptr;
    // "The video will have no sound": the variant has sound tracks, none ticked.
    QLabel* no_sound_label = nullptr;

signals:
    void variant_changed(const QString& variant_uri);

private:
    void _build_ui();
    void _show_status(const QString& text, bool busy, bool failure);
    void _on_variant_chosen(int index);
    void _fill_audio(const VariantDescription& variant, const PresentationChoice& preselected);
    void _fill_subtitles(const VariantDescription& variant, const PresentationChoice& preselected);
    void _update_size();
    void _update_no_sound();
    void _end_rereading();
    const VariantDescription* _variant() const;

    std::optional<PresentationDescription> description_;
    ChoicePreferences preferences_;
    std::optional<double> variant_duration_;
    // While a description is filled in after a read again.
    std::optional<KeptChoice> kept_;
    bool rereading_ = false;
};

} // namespace larkspan
