// The main window's ties to the desktop beyond its own face: a notice when a
// download ends, and the optional tray icon that closing can hide the window to.
#include "ui/main_window.h"

#include "config/config_manager.h"
#include "constants/platform.h"
#include "ui/download_notifier.h"
#include "ui/freedesktop_notifier.h"
#include "ui/style.h"
#include "ui/tray_notifier.h"
#include "ui/ui_text.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>

#include <system_error>

namespace larkspan {

void MainWindow::set_notifier(std::unique_ptr<DownloadNotifier> notifier)
{
    notifier_ = std::move(notifier);
    if (notifier_) {
        notifier_->on_clicked([this](const DownloadNotice& notice) { _on_notice_clicked(notice); });
    }
}

DownloadNotifier* MainWindow::_notifier()
{
    if (!notifier_) {
        // Only a Linux desktop has the notification service; elsewhere the tray speaks.
        if (current_os() == OsKind::Other) {
            set_notifier(std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus()));
        } else {
            set_notifier(std::make_unique<TrayNotifier>(_tray()));
        }
    }
    return notifier_.get();
}

void MainWindow::_note_status(const TaskInfo& task)
{
    const auto [previous, first] = seen_status_.try_emplace(task.task_name, task.status);
    const TaskStatus before = previous->second;
    previous->second = task.status;
    // A task listed already finished (brought back from an earlier run) says nothing.
    if (first || is_finished_status(before) || !is_finished_status(task.status)) {
        return;
    }
    if (const auto notice = notice_for(task); notice && config_manager().get_notify_when_done()) {
        _notifier()->notify(*notice);
    }
}

void MainWindow::_on_notice_clicked(const DownloadNotice& notice)
{
    std::error_code ec;
    if (!notice.file.empty() && std::filesystem::exists(notice.file, ec)) {
        _open_path_in_file_manager(notice.file, true);
        return;
    }
    _show_from_tray();
    select_task(notice.task_name);
}

void MainWindow::_show_from_tray()
{
    if (isMinimized() || !isVisible()) {
        config_manager().get_window_maximized() ? showMaximized() : showNormal();
    }
    raise();
    activateWindow();
}

QSystemTrayIcon* MainWindow::_tray()
{
    if (tray_ == nullptr) {
        tray_ =
            new QSystemTrayIcon(windowIcon().isNull() ? load_icon(QStringLiteral("download.svg")) : windowIcon(), this);
        tray_->setToolTip(tr_text("app_title"));
        auto* menu = new QMenu(this);
        menu->addAction(tr_text("tray_show_window"), this, &MainWindow::_show_from_tray);
        menu->addAction(tr_text("tray_quit"), this, [this] {
            quitting_ = true;
            close();
            quitting_ = false;
        });
        tray_->setContextMenu(menu);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                _show_from_tray();
            }
        });
    }
    return tray_;
}

void MainWindow::apply_desktop_settings()
{
    const bool wanted = config_manager().get_tray_icon() && QSystemTrayIcon::isSystemTrayAvailable();
    if (wanted) {
        _tray()->show();
    } else if (tray_ != nullptr) {
        tray_->hide();
    }
}

bool MainWindow::_close_to_tray(QCloseEvent* event)
{
    if (quitting_ || tray_ == nullptr || !tray_->isVisible() || !config_manager().get_close_to_tray()) {
        return false;
    }
    save_placement();
    hide();
    event->ignore();
    return true;
}

} // namespace larkspan
