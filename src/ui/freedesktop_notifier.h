#pragma once
// Notices through the desktop's notification service on the session bus
// (org.freedesktop.Notifications): each carries a "default" action, and the
// service's ActionInvoked for it counts as a click.
#include "ui/download_notifier.h"

#include <QDBusConnection>
#include <QObject>

#include <deque>
#include <utility>

namespace larkspan {

class FreedesktopNotifier : public QObject, public DownloadNotifier {
    Q_OBJECT
public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* PATH = "/org/freedesktop/Notifications";
    // Notices remembered for their clicks; older ones are forgotten.
    static constexpr std::size_t MAX_REMEMBERED = 64;

    explicit FreedesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
    ~FreedesktopNotifier() override;

    void notify(const DownloadNotice& notice) override;

private slots:
    void on_action_invoked(uint id, const QString& action_key);
    void on_notification_closed(uint id, uint reason);

private:
    void remember(uint id, DownloadNotice notice);

    QDBusConnection bus_;
    std::deque<std::pair<uint, DownloadNotice>> shown_;
};

} // namespace larkspan
