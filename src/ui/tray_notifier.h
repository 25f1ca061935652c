#pragma once
// Notices as the tray icon's message (Windows and macOS have no other
// service for them); a click on the message counts for the latest notice.
#include "ui/download_notifier.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QSystemTrayIcon;

namespace larkspan {

class TrayNotifier : public QObject, public DownloadNotifier {
    Q_OBJECT
public:
    // `tray` is the window's icon; a hidden one shows while its message does.
    explicit TrayNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);

    void notify(const DownloadNotice& notice) override;

private:
    QPointer<QSystemTrayIcon> tray_;
    std::optional<DownloadNotice> latest_;
    bool shown_for_message_ = false;
};

} // namespace larkspan
