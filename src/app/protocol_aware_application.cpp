/*
 * Turns the system's file-open events into link strings: a link is queued in pending_protocol_urls
 * and then signalled, while other events fall through to QApplication.
 */
#include "app/protocol_aware_application.h"

#include "app/custom_protocol.h"
#include "logger/logger.h"

#include <QFileOpenEvent>
#include <QUrl>

#include <exception>

namespace larkspan {

std::optional<std::string> protocol_link_of(const QFileOpenEvent& event)
{
    const QUrl url = event.url();
    const std::string link = (url.isValid() ? url.toString() : event.file()).toStdString();
    if (!is_protocol_link(link)) {
        return std::nullopt;
    }
    return link;
}

ProtocolAwareApplication::ProtocolAwareApplication(int& argc, char** argv) : QApplication(argc, argv)
{
}

bool ProtocolAwareApplication::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        try {
            if (auto link = protocol_link_of(*static_cast<QFileOpenEvent*>(event))) {
                // Queued before the signal, so a link that comes while no slot acts on it is kept
                // until start-up opens it.
                pending_protocol_urls.push_back(*link);
                emit protocol_url_received(QString::fromStdString(*link));
                return true;
            }
        } catch (const std::exception& e) {
            // Qt does not support exceptions leaving an event handler; after the warning the event
            // gets its default handling.
            logger().warn("处理 FileOpen 事件失败: {}", e.what());
        }
    }
    return QApplication::event(event);
}

} // namespace larkspan
