#pragma once
// One instance per user: the first process listens on a local server, a
// later one finds it, forwards one message and exits.
#include "single_instance/instance_connection.h"
#include "single_instance/instance_message.h"

#include "constants/platform.h"

#include <QObject>
#include <QString>

#include <spdlog/logger.h>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace larkspan {

// The primary's limits on the connections it serves.
struct InstanceServerLimits {
    // Connections served at once; further ones are closed at once.
    int max_open_connections = 64;
    ConnectionTimeouts timeouts;
};

class SingleInstanceManager : public QObject {
    Q_OBJECT
public:
    static constexpr int CONNECT_TIMEOUT_MS = 500;
    static constexpr int REPLY_TIMEOUT_MS = 1000;

    // The server name defaults to local_server_name(); tests give names of their own.
    explicit SingleInstanceManager(QString server_name = {}, InstanceServerLimits limits = {},
                                   QObject* parent = nullptr);
    ~SingleInstanceManager() override;

    bool try_acquire();
    bool send_data_to_existing(const InstanceMessage& data);
    void cleanup();

    QLocalServer* server() const { return server_.get(); }
    bool is_primary() const { return is_primary_; }
    int open_connections() const { return open_connections_; }
    // Connections closed unserved because the limit was reached.
    int refused_connections() const { return refused_connections_; }
    const QString& server_name() const { return server_name_; }

signals:
    // Always delivered queued, after the reply has been written.
    void data_received(const larkspan::InstanceMessage& data);

private:
    void _on_new_connection();
    void _serve(QLocalSocket* socket);

    QString server_name_;
    InstanceServerLimits limits_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<QLocalServer> server_;
    bool is_primary_ = false;
    int open_connections_ = 0;
    int refused_connections_ = 0;
};

// SOCKET_NAME, placed where only this user can reach it: on Linux and other
// Unix systems (whose temporary folder all users share) the socket goes into
// the user's runtime folder; macOS already gives each user a temporary folder
// of their own, and on Windows the name stays as it is.
QString local_server_name(OsKind os, const QString& user_runtime_dir);
QString local_server_name();

// The process-wide instance (created on first use, never destroyed).
SingleInstanceManager& single_instance();

} // namespace larkspan
