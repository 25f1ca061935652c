#pragma once
#include "http/request_context.h"
#include "m3u8_handler/handed_playlist.h"
#include "m3u8_handler/presentation_choice.h"
#include "single_instance/instance_message.h"
#include "task_manager/task_info.h"
#include "ui/stop_after_text.h"
#include "ui/title_bar_drag.h"

#include <QDialog>
#include <QString>

#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace larkspan {

class AdvancedRequestSection;
struct DescribeRequest;
class PresentationDescriber;
class PresentationPreview;

// Asks for a playlist address, a save name and, for live streams, an
// optional recording limit, and hands them on through task_created; it
// creates no task itself. The site referer and the page address of a
// handed-over link are carried through unseen. For those two a null QString
// means absent; it reaches task_created as it was given. While the name is
// empty its placeholder shows the name the address suggests.
//
// The address is read in the background as it is entered, so the quality,
// audio and subtitles can be chosen before starting; until it is read (or
// when it cannot be), the download takes what the preferences pick. The
// Advanced section's request values go with the task, and with that read.
class NewDownloadDialog : public QDialog {
    Q_OBJECT

public:
    // The longest address a link can hand over (the single-instance frame's
    // limit); a longer one is refused, never cut.
    static constexpr int MAX_ADDRESS_LENGTH = 1024 * 1024;

    explicit NewDownloadDialog(QWidget* parent = nullptr, const QString& m3u8_url = QString(),
                               const QString& save_filename = QString(), const QString& site_referer = QString(),
                               const QString& page_url = QString(),
                               const std::optional<http::RequestContext>& request_context = std::nullopt);
    ~NewDownloadDialog() override;

    // The values came from the browser: shows the mark, and lets the read and
    // the task take `handed` (may be null) for its address, as long as the
    // address field holds that address.
    void set_from_browser(HandedPlaylistPtr handed);
    // The handed text that applies to the address as it stands; null when
    // none was handed or the address was changed.
    HandedPlaylistPtr handed_playlist() const;

    QString site_referer;
    QString page_url;

    QLineEdit* m3u8_input = nullptr;
    QLineEdit* filename_input = nullptr;
    QLineEdit* stop_after_input = nullptr;
    QLabel* stop_after_understood_label = nullptr;
    QPushButton* confirm_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QFrame* title_bar = nullptr;
    QFrame* shell = nullptr;
    // "From the browser", in the title bar; hidden unless set_from_browser.
    QLabel* from_browser_mark = nullptr;
    PresentationPreview* preview = nullptr;
    AdvancedRequestSection* advanced = nullptr;
    // How long typing pauses before the address is read. The Advanced
    // values are read again only once complete (left, or Enter).
    QTimer* describe_timer = nullptr;

signals:
    // `options` carries the recording limit, the request values and the
    // choice (absent when the address was not read: the preferences pick).
    void task_created(const QString& m3u8_url, const QString& save_filename, const QString& site_referer,
                      const QString& page_url, const larkspan::TaskOptions& options);

public slots:
    void on_input_changed(const QString& text);
    void on_confirm();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _apply_styles();
    void _build_ui();
    QHBoxLayout* _build_body_row();
    QVBoxLayout* _build_form_column();
    QHBoxLayout* _build_stop_after_row();
    QVBoxLayout* _build_button_column();
    QFrame* _build_icon_label_widget(const QString& icon_file, const QString& text);
    void _suggest_name(const QString& url);
    QWidget* _build_advanced();
    void _update_confirm();
    // The recording limit, the request values and the preferences, checked
    // (a refusal is shown); nothing when they cannot go with a task.
    std::optional<TaskOptions> _common_options();
    void _schedule_describe();
    void _read_again();
    void _on_stop_after_edited(const QString& text);
    void _describe_now();
    DescribeRequest _describe_request() const;
    void _on_advanced_opened(bool open);
    void _confirm_several(const QStringList& addresses);

    PresentationDescriber* describer_ = nullptr;
    HandedPlaylistPtr handed_;
    ChoicePreferences preferences_;

    TitleBarDrag drag_;
    bool confirmed_ = false;
    bool blends_ = true;
};

} // namespace larkspan
