#include "single_instance/instance_connection.h"

#include <QLocalSocket>

#include <exception>
#include <utility>

namespace larkspan {

InstanceConnection::InstanceConnection(QLocalSocket* socket, std::shared_ptr<spdlog::logger> log,
                                       ConnectionTimeouts timeouts, QObject* parent)
    : QObject(parent), socket_(socket), log_(std::move(log)), timeouts_(timeouts)
{
    socket_->setParent(this);
    wait_timer_.setSingleShot(true);
    wait_timer_.setInterval(timeouts_.wait_ms);
    deadline_timer_.setSingleShot(true);
    deadline_timer_.setInterval(timeouts_.deadline_ms);
    connect(&wait_timer_, &QTimer::timeout, this, &InstanceConnection::on_wait_timeout);
    connect(&deadline_timer_, &QTimer::timeout, this, [this] { fail("接收数据超时"); });
    connect(socket_, &QLocalSocket::readyRead, this, &InstanceConnection::on_ready_read);
    connect(socket_, &QLocalSocket::disconnected, this, &InstanceConnection::on_disconnected);
    wait_timer_.start();
    deadline_timer_.start();
    // Bytes that arrived before this object existed raise no readyRead of
    // their own. They are read on the next turn of the loop, not here: a
    // message completed inside the constructor would be emitted before the
    // owner has connected to message_received, and so lost.
    QMetaObject::invokeMethod(this, &InstanceConnection::on_ready_read, Qt::QueuedConnection);
}

void InstanceConnection::on_ready_read()
{
    if (finished_) {
        socket_->readAll();
        return;
    }
    if (!length_ && !take_length()) {
        return;
    }
    if (!finished_) {
        take_payload();
    }
}

bool InstanceConnection::take_length()
{
    if (socket_->bytesAvailable() < 4) {
        return false;
    }
    const QByteArray header = socket_->read(4);
    length_ = decode_message_length(std::string_view(header.constData(), 4));
    if (*length_ > MAX_INSTANCE_MESSAGE_BYTES) {
        fail("消息过大: " + std::to_string(*length_) + " 字节");
        return false;
    }
    wait_timer_.start();
    return true;
}

void InstanceConnection::take_payload()
{
    const qint64 missing = static_cast<qint64>(*length_) - payload_.size();
    if (missing > 0 && socket_->bytesAvailable() > 0) {
        payload_.append(socket_->read(missing));
        wait_timer_.start();
    }
    if (payload_.size() == static_cast<qsizetype>(*length_)) {
        complete();
    }
}

void InstanceConnection::on_wait_timeout()
{
    if (finished_) {
        return;
    }
    if (!length_) {
        // Fewer than 4 bytes: a probe, or nothing we understand. No reply, no log.
        finish();
        return;
    }
    fail("数据不完整: 收到 " + std::to_string(payload_.size()) + " / " + std::to_string(*length_) + " 字节");
}

void InstanceConnection::on_disconnected()
{
    if (finished_) {
        deleteLater();
        return;
    }
    on_ready_read();
    if (!finished_) {
        on_wait_timeout();
    }
}

void InstanceConnection::complete()
{
    InstanceMessage message;
    try {
        message =
            parse_instance_message(std::string_view(payload_.constData(), static_cast<std::size_t>(payload_.size())));
        log_->info("从客户端接收数据: {}", serialize_instance_message(loggable_instance_message(message)));
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    socket_->write("OK", 2);
    // Hand the reply to the system now: receivers of the message may run a
    // modal dialog before this connection's write notification comes round.
    socket_->flush();
    finish();
    emit message_received(message);
}

void InstanceConnection::fail(const std::string& reason)
{
    if (finished_) {
        return;
    }
    finished_ = true;
    log_->error("处理客户端数据失败: {}", reason);
    socket_->abort();
    finish();
}

void InstanceConnection::finish()
{
    finished_ = true;
    wait_timer_.stop();
    deadline_timer_.stop();
    payload_.clear();
    // Flushes what is still to be written ("OK") before closing.
    socket_->disconnectFromServer();
    if (socket_->state() == QLocalSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    // A peer that never takes the reply must not keep the connection open.
    QTimer::singleShot(timeouts_.deadline_ms, this, [this] {
        socket_->abort();
        deleteLater();
    });
}

} // namespace larkspan
