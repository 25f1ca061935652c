#include "single_instance/single_instance_manager.h"

#include "constants/constants.h"
#include "logger/logger.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <exception>
#include <stdexcept>

namespace larkspan {

SingleInstanceManager::SingleInstanceManager(QString server_name, InstanceServerLimits limits, QObject* parent)
    : QObject(parent), server_name_(server_name.isEmpty() ? local_server_name() : std::move(server_name)),
      limits_(limits), log_(get_logger("SingleInstanceManager"))
{
}

SingleInstanceManager::~SingleInstanceManager() = default;

bool SingleInstanceManager::try_acquire()
{
    QLocalSocket probe;
    probe.connectToServer(server_name_);
    if (probe.waitForConnected(CONNECT_TIMEOUT_MS)) {
        log_->info("检测到已有实例在运行");
        probe.abort();
        is_primary_ = false;
        return false;
    }
    try {
        server_ = std::make_unique<QLocalServer>();
        connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstanceManager::_on_new_connection);
        QLocalServer::removeServer(server_name_);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_->listen(server_name_)) {
            log_->error("无法启动本地服务器: {}", server_->errorString().toStdString());
            return false;
        }
        log_->info("成功启动本地服务器（主实例）");
        is_primary_ = true;
        return true;
    } catch (const std::exception& e) {
        log_->error("启动本地服务器失败: {}", e.what());
        return false;
    }
}

bool SingleInstanceManager::send_data_to_existing(const InstanceMessage& data)
{
    QLocalSocket socket;
    socket.connectToServer(server_name_);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
        log_->error("无法连接到现有实例");
        return false;
    }
    try {
        const std::string payload = serialize_instance_message(data);
        if (payload.size() > MAX_INSTANCE_MESSAGE_BYTES) {
            throw std::runtime_error("消息过大");
        }
        const std::string length = encode_message_length(static_cast<std::uint32_t>(payload.size()));
        socket.write(length.data(), static_cast<qint64>(length.size()));
        socket.waitForBytesWritten();
        socket.write(payload.data(), static_cast<qint64>(payload.size()));
        socket.waitForBytesWritten();
        if (socket.waitForReadyRead(REPLY_TIMEOUT_MS)) {
            log_->info("收到来自现有实例的响应: {}", socket.readAll().toStdString());
        }
        socket.close();
        return true;
    } catch (const std::exception& e) {
        log_->error("向现有实例发送数据失败: {}", e.what());
        return false;
    }
}

void SingleInstanceManager::cleanup()
{
    if (server_) {
        server_->close();
        log_->info("本地服务器已关闭");
    }
}

void SingleInstanceManager::_on_new_connection()
{
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        if (socket == nullptr) {
            break;
        }
        _serve(socket);
    }
}

void SingleInstanceManager::_serve(QLocalSocket* socket)
{
    if (open_connections_ >= limits_.max_open_connections) {
        ++refused_connections_;
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++open_connections_;
    auto* connection = new InstanceConnection(socket, log_, limits_.timeouts, this);
    connect(connection, &QObject::destroyed, this, [this] { --open_connections_; });
    connect(connection, &InstanceConnection::message_received, this, [this](const InstanceMessage& message) {
        // Receivers may open a modal dialog: they run on a later turn.
        QMetaObject::invokeMethod(
            this, [this, message] { emit data_received(message); }, Qt::QueuedConnection);
    });
}

QString local_server_name(OsKind os, const QString& user_runtime_dir)
{
    const QString name = QString::fromUtf8(SOCKET_NAME.data(), static_cast<qsizetype>(SOCKET_NAME.size()));
    if (os != OsKind::Other || user_runtime_dir.isEmpty()) {
        return name;
    }
    return user_runtime_dir + QLatin1Char('/') + name;
}

QString local_server_name()
{
    const OsKind os = current_os();
    // Qt makes the runtime folder owner-only when it has to create it.
    const QString runtime_dir =
        os == OsKind::Other ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : QString();
    return local_server_name(os, runtime_dir);
}

SingleInstanceManager& single_instance()
{
    static auto* instance = new SingleInstanceManager();
    return *instance;
}

} // namespace larkspan
