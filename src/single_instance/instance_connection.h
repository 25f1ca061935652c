#pragma once
// One accepted connection of the primary instance, read without blocking:
// ready-read notifications collect the bytes and a timer ends each wait.
#include "single_instance/instance_message.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QLocalSocket;

namespace larkspan {

class InstanceConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int WAIT_MS = 1000;
    // A trickle of bytes must not hold a connection for ever.
    static constexpr int DEADLINE_MS = 30000;

    // Takes ownership of the socket; deletes itself once the connection ends.
    // Nothing is read or emitted before control returns to the event loop.
    InstanceConnection(QLocalSocket* socket, std::shared_ptr<spdlog::logger> log,
                       QObject* parent = nullptr);

signals:
    // The decoded object, emitted after "OK" has been handed to the socket.
    void message_received(const larkspan::InstanceMessage& message);

private:
    void on_ready_read();
    void on_wait_timeout();
    void on_disconnected();
    bool take_length();
    void take_payload();
    void complete();
    void fail(const std::string& reason);
    void finish();

    QLocalSocket* socket_;
    std::shared_ptr<spdlog::logger> log_;
    QTimer wait_timer_;
    QTimer deadline_timer_;
    std::optional<std::uint32_t> length_;
    QByteArray payload_;
    bool finished_ = false;
};

} // namespace larkspan
