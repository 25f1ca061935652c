#pragma once
// moc cannot parse the standard headers behind the record type; it needs
// only the name.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif
#include "ui/file_manager_opener.h"
#include "ui/task_detail_view.h"

#include <QMainWindow>
#include <QMargins>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QPlainTextEdit;
class QStackedLayout;
class QSystemTrayIcon;
class QTimer;

namespace spdlog {
class logger;
}

namespace larkspan {

class DownloadNotifier;
struct DownloadNotice;
class DownloadTaskManager;
class ListActionsBar;
class NewDownloadDialog;
class SettingsDialog;
class TaskCard;
class TaskUpdateSignal;

// The application's one main window: frameless and translucent, with its own
// title bar, the task list and the detail pane, three command buttons and a
// status bar. Its one-second tick refreshes the cards, starts waiting tasks
// within the concurrency limit and shows the total speed and free space.
// Addresses come in through the new-download button, Ctrl+N, Ctrl+V with an
// address on the clipboard, and links or text dropped on the window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `manager` is the task registry to work with; the process-wide one when
    // null (tests and benchmarks pass their own).
    explicit MainWindow(DownloadTaskManager* manager = nullptr);
    ~MainWindow() override;

    static constexpr int _TASK_CARD_RIGHT_GAP = 18;
    // Room for the shadow around the body (blur 30, offset 10 down); none
    // where translucency does not blend.
    static constexpr QMargins SHADOW_MARGINS{30, 20, 30, 40};
    // The smallest body the layout still works in, for small screens.
    static constexpr QSize MINIMUM_BODY{760, 520};
    // How long quitting waits for stopped recordings to be finished, in all.
    static constexpr std::chrono::seconds RECORDING_EXIT_WAIT{15};

    void center_on_screen();
    // Puts the window where the last run left it (clamped to the screens of
    // now; centred when nothing was saved) and shows it, maximised if it was.
    void show_placed();
    // Notes the window's normal frame and whether it is maximised in the settings.
    void save_placement();
    // The title bar's double click and its maximise button.
    void toggle_maximized();
    // Sizes the body for the screen's available area (smaller screens get a
    // smaller body, down to MINIMUM_BODY).
    void fit_to_screen(const QRect& available);
    QSize body_size() const { return body_size_; }
    QMargins shadow_margins() const { return shadow_margins_; }
    void update_task_display();
    bool _open_path_in_file_manager(const std::filesystem::path& path, bool reveal_file = false);

    // Task list (the working half of the window).
    // An empty save name takes the one the address suggests.
    std::string _create_and_start_task(const QString& m3u8_url, const QString& save_filename,
                                       const QString& site_referer = QString(), const QString& page_url = QString(),
                                       const TaskOptions& options = {});
    void add_task_to_list(const std::string& task_name);
    void update_task_list_display();
    void _update_task_item_widths();
    void _remove_task_from_list(const std::string& task_name);
    void select_task(const std::string& task_name);
    void _sync_card_selection_styles();
    void _ensure_valid_selection();
    void on_task_updated(const TaskInfo& task_info);
    void update_task_detail(const TaskInfo& task_info);
    void _redownload_task(const TaskInfo& task_info);

    // Durable tasks. Lists the registry's tasks brought back from the store
    // (history included) in creation order; downloads that quitting paused
    // go on when `resume_unfinished`. Returns their names.
    std::vector<std::string> restore_tasks(bool resume_unfinished);
    void pause_all();
    void resume_all();
    void clear_finished();
    // Where quitting notes the downloads it paused, for the next start.
    static constexpr const char* RESUME_AFTER_QUIT_KEY = "resume_after_quit";

    // Test and benchmark access to the widgets.
    QListWidget* task_list() const { return task_list_; }
    QPlainTextEdit* task_detail() const { return task_detail_; }
    QLabel* speed_label() const { return speed_label_; }
    QLabel* free_space_label() const { return free_space_label_; }
    QLabel* speed_limit_label() const { return speed_limit_label_; }
    QLabel* status_separator() const { return status_separator_; }
    QLabel* empty_hint() const { return empty_hint_; }
    ListActionsBar* list_actions() const { return list_actions_; }
    QFrame* title_bar() const { return title_bar_; }
    QPushButton* maximize_button() const { return max_button_; }
    QTimer* update_timer() const { return update_timer_; }
    TaskUpdateSignal* task_update_signal() const { return task_update_signal_; }
    TaskCard* card_for(const std::string& task_name) const;
    QListWidgetItem* item_for(const std::string& task_name) const;

    std::optional<std::string> current_task_name;
    std::optional<QPoint> _drag_offset;
    QPointer<NewDownloadDialog> new_download_dialog;
    QPointer<SettingsDialog> settings_dialog;
    std::filesystem::path icons_dir;

    // Starts the desktop's opener; tests put a recorder in its place.
    std::function<void(const OpenerCommand&, OpenFailureHandler)> opener_launcher = launch_opener;
    // The engine's recording controls; tests put recorders in their place.
    std::function<bool(const std::string&)> stop_and_keep;
    std::function<bool(const std::string&, std::chrono::milliseconds)> wait_for_worker;
    // How long quitting waits for stopped recordings in all (tests shorten it).
    std::chrono::milliseconds recording_exit_wait = RECORDING_EXIT_WAIT;
    // Whether the window is finishing stopped recordings before it closes.
    bool finishing_recordings() const { return finishing_; }

    // Opens the new download dialog, filled in with `address` when given.
    void open_new_download(const QString& address = QString());
    // Ctrl+V: the dialog filled in with the clipboard's address, if it holds one.
    void paste_address();
    // Several addresses at once: asks, then one task for each with the same options.
    void add_several_addresses(const QStringList& addresses);

    // Who tells the desktop that a download ended; made at the first notice
    // when none was given (tests give a recorder).
    void set_notifier(std::unique_ptr<DownloadNotifier> notifier);
    // Shows or hides the tray icon as the settings say.
    void apply_desktop_settings();
    QSystemTrayIcon* tray_icon() const { return tray_; }
    // Delete: removes the current task when it has finished.
    void remove_current_finished_task();

public slots:
    void on_new_download();
    // Null texts for the referer and the page address mean absent.
    void on_task_created(const QString& m3u8_url, const QString& save_filename, const QString& site_referer,
                         const QString& page_url, const larkspan::TaskOptions& options = {});
    void on_settings();
    void on_open_folder();
    void on_task_selected(QListWidgetItem* item);
    void on_current_item_changed(QListWidgetItem* current, QListWidgetItem* previous);
    void on_task_context_menu(const QPoint& position);
    void on_task_updated_safe(const larkspan::TaskInfo& task_info);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Back from the file manager: the cards see files moved meanwhile.
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _apply_dark_theme();
    void _apply_shadow_effect();
    void _build_ui();
    QFrame* _build_title_bar();
    QFrame* _build_top_bar();
    QWidget* _build_left_panel();
    QFrame* _build_right_panel();
    QFrame* _build_bottom_bar();
    void _build_logo(QWidget* parent);
    QPixmap _title_icon_pixmap() const;
    QPushButton* _icon_button(const QString& object_name, const QString& icon_file, QSize icon_size);
    void _install_shortcuts();
    // The two panels share the body's width in their own proportion.
    void _fit_panels(int body_width);
    // Maximised: no shadow room, square edges; else the rounded, shadowed body.
    void _apply_window_state();
    bool _in_title_bar(const QPoint& window_position) const;
    // Notices: a run that ends while listed is told to the desktop once.
    void _note_status(const TaskInfo& task);
    DownloadNotifier* _notifier();
    void _on_notice_clicked(const DownloadNotice& notice);
    QSystemTrayIcon* _tray();
    void _show_from_tray();
    // Hides the window instead when the tray icon is there and the settings say so.
    bool _close_to_tray(QCloseEvent* event);
    void _update_empty_hint();

    // Same as on_task_updated's card refresh, from records already copied.
    void _refresh_cards(const std::vector<TaskInfo>& tasks);
    void _update_status_bar();
    // The total speed and the limit; the speed summed from the records the
    // cards show, so the bar and the cards never disagree.
    void _update_speed_texts();
    QString _item_name(const QListWidgetItem* item) const;
    std::optional<TaskInfo> _fresh_task(const std::string& task_name) const;
    // A question whose answers are catalogue keys; the index of the answer
    // clicked, or -1 when the box was closed otherwise.
    int _ask(const QString& text, const std::vector<std::pair<const char*, QMessageBox::ButtonRole>>& answers);
    void _warn(const QString& text);
    void _run_menu_action(const QString& action_key, const std::string& task_name);
    void _cancel_task_asking(const TaskInfo& task);
    void _remove_finished_task(const std::string& task_name);
    // Appends items and cards for registered tasks, fitting widths once.
    void _list_tasks(const std::vector<std::string>& names);
    void _on_card_action(const std::string& task_name, const QString& action_key);
    void _pause_task(const std::string& task_name);
    void _resume_task(const std::string& task_name);
    // Replaces a finished task by the engine's new run of it (which reuses
    // what the old one left); a run made afresh when the engine makes none.
    void _download_again(const TaskInfo& task, bool continue_recording);
    // The downloads quitting pauses, noted to go on at the next start.
    void _pause_for_quit(const std::vector<std::string>& names);
    // Settles the running tasks before closing; false when the user keeps them.
    bool _settle_tasks_for_close();
    // Waits, bounded, for the named tasks' workers while the window shows it.
    void _wait_for_recordings(const std::vector<std::string>& names);

    DownloadTaskManager& manager_;
    std::shared_ptr<spdlog::logger> log_;
    TaskUpdateSignal* task_update_signal_ = nullptr;
    QTimer* update_timer_ = nullptr;
    QFrame* title_bar_ = nullptr;
    QPushButton* max_button_ = nullptr;
    QLabel* logo_label_ = nullptr;
    QListWidget* task_list_ = nullptr;
    QPlainTextEdit* task_detail_ = nullptr;
    QLabel* speed_label_ = nullptr;
    QLabel* free_space_label_ = nullptr;
    QLabel* speed_limit_label_ = nullptr; // shown while a limit is set
    QLabel* status_separator_ = nullptr;  // between the speed and the limit, while both show
    QLabel* empty_hint_ = nullptr;
    ListActionsBar* list_actions_ = nullptr;
    QWidget* left_panel_ = nullptr;
    QWidget* right_panel_ = nullptr;
    std::unique_ptr<TaskDetailView> detail_view_;
    QMargins shadow_margins_;
    bool blends_ = true;
    bool applied_maximized_ = false; // what _apply_window_state last set up for
    std::unique_ptr<DownloadNotifier> notifier_;
    std::unordered_map<std::string, TaskStatus> seen_status_;
    QSystemTrayIcon* tray_ = nullptr;
    bool quitting_ = false;    // the tray's Quit: closing really closes
    bool manual_drag_ = false; // the drag under way moves the window itself
    QSize body_size_;
    bool finishing_ = false;
};

} // namespace larkspan
