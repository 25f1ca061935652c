#pragma once
#include "ui/title_bar_drag.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace larkspan {

class BrowserIntegrationSection;

// Edits the settings of the configuration store and writes them all at once
// on confirm. Each consumer reads the store anew; only the speed limit is
// pushed, since it must slow the transfers already running.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // Opens the platform's folder chooser; an empty result means cancelled.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start_dir)>;

    // Takes the saved speed limit in bytes per second (0: none) to the
    // running downloads.
    using SpeedLimitApplier = std::function<void(std::uint64_t bytes_per_second)>;

    explicit SettingsDialog(QWidget* parent = nullptr);

    // Tests put a scripted chooser in place of the platform's.
    void set_directory_chooser(DirectoryChooser chooser);
    void set_speed_limit_applier(SpeedLimitApplier applier);

    QLineEdit* download_dir_input = nullptr;
    QComboBox* tasks_combo = nullptr;
    QComboBox* segments_combo = nullptr;
    QComboBox* retries_combo = nullptr;
    QComboBox* language_combo = nullptr;
    QComboBox* quality_combo = nullptr;             // in PreferredQuality's order
    QLineEdit* preferred_languages_input = nullptr; // "de, en"
    QComboBox* proxy_combo = nullptr;               // System, None, Manual
    QLineEdit* proxy_url_input = nullptr;           // shown for Manual
    QWidget* proxy_login_row = nullptr;             // shown for Manual
    QLineEdit* proxy_user_input = nullptr;
    QLineEdit* proxy_password_input = nullptr;
    QLineEdit* speed_limit_input = nullptr; // 0: no limit
    QComboBox* speed_unit_combo = nullptr;  // KB/s, MB/s
    QCheckBox* resume_unfinished_check = nullptr;
    QCheckBox* notify_when_done_check = nullptr;
    QCheckBox* tray_icon_check = nullptr;
    QCheckBox* close_to_tray_check = nullptr; // usable while the tray icon is ticked
    QPushButton* browse_btn = nullptr;
    // "Takes effect after restart", shown while another language is chosen.
    QLabel* restart_hint = nullptr;
    BrowserIntegrationSection* browser_section = nullptr;
    QPushButton* confirm_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QFrame* title_bar = nullptr;
    QFrame* shell = nullptr;

public slots:
    void on_browse_download_dir();
    void on_confirm();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _apply_styles();
    void _build_ui();
    QHBoxLayout* _build_folder_row();
    // A row holding its field label; the caller adds the controls.
    QHBoxLayout* _build_row(const QString& label);
    QHBoxLayout* _build_combo_row(const QString& label, QComboBox*& combo, const QStringList& items, int current_index);
    QComboBox* _build_combo(const QStringList& items, int current_index);
    void _build_bottom_bar(QFrame* bottom_bar);
    QWidget* _build_label_widget(const QString& text);
    void _fit_field_labels();
    void _save_settings();
    // The rows of what a download takes and how it reaches its servers.
    void _build_choice_rows(QVBoxLayout* layout);
    void _build_proxy_rows(QVBoxLayout* layout);
    QHBoxLayout* _build_speed_limit_row();
    QHBoxLayout* _build_resume_row();
    QHBoxLayout* _build_desktop_row();
    void _collect_desktop_settings(nlohmann::ordered_json& updates) const;
    QLineEdit* _build_line_edit(const QString& text, const QString& placeholder);
    void _show_proxy_fields();
    // Adds those rows' values to `updates`; false after telling the user
    // why a value is refused.
    bool _collect_download_settings(nlohmann::ordered_json& updates);

    TitleBarDrag drag_;
    DirectoryChooser directory_chooser_;
    SpeedLimitApplier speed_limit_applier_;
    bool blends_ = true;
    std::vector<QWidget*> field_labels_; // owned by the dialog's widget tree
};

} // namespace larkspan
