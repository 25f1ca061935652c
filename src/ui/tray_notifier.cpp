#include "ui/tray_notifier.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace larkspan {

namespace {

constexpr int MESSAGE_MS = 10000;

} // namespace

TrayNotifier::TrayNotifier(QSystemTrayIcon* tray, QObject* parent) : QObject(parent), tray_(tray)
{
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (latest_) {
            clicked(*latest_);
        }
    });
}

void TrayNotifier::notify(const DownloadNotice& notice)
{
    if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    latest_ = notice;
    if (!tray_->isVisible()) {
        tray_->show();
        shown_for_message_ = true;
        QTimer::singleShot(MESSAGE_MS, this, [this] {
            if (tray_ && shown_for_message_) {
                tray_->hide();
            }
            shown_for_message_ = false;
        });
    }
    tray_->showMessage(notice.summary, notice.body, QSystemTrayIcon::Information, MESSAGE_MS);
}

} // namespace larkspan
