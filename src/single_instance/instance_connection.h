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

// How long one connection may take.
struct ConnectionTimeouts {
    // Silence allowed before the length and between parts of the message.
    int wait_ms = 1000;
    // The whole connection: a trickle of bytes must not hold it for ever.
    int deadline_ms = 30000;
};

class InstanceConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the socket; deletes itself once the connection ends.
    // Nothing is read or emitted before control returns to the event loop.
    InstanceConnection(QLocalSocket* socket, std::shared_ptr<spdlog::logger> log, ConnectionTimeouts timeouts = {},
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
    ConnectionTimeouts timeouts_;
    QTimer wait_timer_;
    QTimer deadline_timer_;
    std::optional<std::uint32_t> length_;
    QByteArray payload_;
    bool finished_ = false;
};

} // namespace larkspan
