#include "ui/freedesktop_notifier.h"

#include "logger/logger.h"
#include "ui/ui_text.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

namespace larkspan {

namespace {

constexpr const char* INTERFACE = "org.freedesktop.Notifications";

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    bus_.connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                 SLOT(on_action_invoked(uint, QString)));
    bus_.connect(SERVICE, PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                 SLOT(on_notification_closed(uint, uint)));
}

FreedesktopNotifier::~FreedesktopNotifier() = default;

void FreedesktopNotifier::notify(const DownloadNotice& notice)
{
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    const QStringList actions = notice.file.empty()
                                    ? QStringList{QStringLiteral("default"), tr_text("notice_show_window")}
                                    : QStringList{QStringLiteral("default"), tr_text("notice_show_file")};
    call << QStringLiteral("Larkspan") << 0u << QStringLiteral("folder-download") << notice.summary << notice.body
         << actions << QVariantMap{} << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notice](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            get_logger("FreedesktopNotifier")->warn("桌面通知失败: {}", reply.error().message().toStdString());
            return;
        }
        remember(reply.value(), notice);
    });
}

void FreedesktopNotifier::remember(uint id, DownloadNotice notice)
{
    shown_.emplace_back(id, std::move(notice));
    if (shown_.size() > MAX_REMEMBERED) {
        shown_.pop_front();
    }
}

void FreedesktopNotifier::on_action_invoked(uint id, const QString& action_key)
{
    const auto found =
        std::find_if(shown_.begin(), shown_.end(), [id](const auto& entry) { return entry.first == id; });
    if (found == shown_.end() || action_key != QLatin1String("default")) {
        return;
    }
    const DownloadNotice notice = found->second;
    shown_.erase(found);
    clicked(notice);
}

void FreedesktopNotifier::on_notification_closed(uint id, uint /*reason*/)
{
    // Some services close a notice before telling of its action: keep it a moment.
    QMetaObject::invokeMethod(
        this, [this, id] { std::erase_if(shown_, [id](const auto& entry) { return entry.first == id; }); },
        Qt::QueuedConnection);
}

} // namespace larkspan
