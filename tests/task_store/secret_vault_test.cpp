#include "secrets/secret_vault.h"

#include "logger/logger.h"
#include "support/log_capture.h"

#include "support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace larkspan {
namespace {

// With no secret store on the session (no D-Bus session bus here), secrets
// stay for the run, in memory, and only the first call waits.
TEST(SecretVault, WithoutASystemStoreSecretsStayForTheRunOnly)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_address = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkspan-test-bus", 1);

    test::LogCapture log(get_logger("SecretVault"));
    SecretVault vault("Larkspan-test", std::chrono::milliseconds(1500));
    EXPECT_FALSE(vault.store("task/0104_083000_AAAA/cookie", "session=s3cr3t-value"));
    EXPECT_FALSE(vault.system_store_available());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vault.load("task/0104_083000_AAAA/cookie"), "session=s3cr3t-value");
    EXPECT_FALSE(vault.load("task/0104_083000_AAAA/authorization"));
    vault.remove("task/0104_083000_AAAA/cookie");
    EXPECT_FALSE(vault.load("task/0104_083000_AAAA/cookie"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(log.sink().messages().size(), 1u);
    EXPECT_FALSE(log.sink().contains("s3cr3t"));

    if (saved) {
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

} // namespace
} // namespace larkspan

namespace larkspan {
namespace {

// A session bus and a Secret Service of our own for one test, torn down at
// its end. Skips when the machine has neither program.
class PrivateSecretService {
public:
    PrivateSecretService()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
            QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
            return;
        }
        const QString runtime = QString::fromStdString(dir_.path().string());
        bus_.start("dbus-daemon",
                   {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + runtime + "/bus"});
        if (!bus_.waitForReadyRead(5000)) {
            return;
        }
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        env.insert("HOME", runtime);
        env.insert("XDG_RUNTIME_DIR", runtime);
        keyring_.setProcessEnvironment(env);
        keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(5000)) {
            return;
        }
        keyring_.write("test-password");
        keyring_.waitForBytesWritten(3000);
        keyring_.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::connectToBus(address_, "larkspan-probe");
        for (int i = 0; i < 50 && !ready_ && bus.isConnected(); ++i) {
            QThread::msleep(100);
            ready_ = bus.interface()->isServiceRegistered("org.freedesktop.secrets").value();
        }
        if (!ready_) {
            std::fprintf(stderr, "bus %s connected %d: %s\n", qPrintable(address_), bus.isConnected(),
                         keyring_.readAllStandardError().constData());
        }
        QDBusConnection::disconnectFromBus("larkspan-probe");
    }
    ~PrivateSecretService()
    {
        for (QProcess* process : {&keyring_, &bus_}) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    bool ready() const { return ready_; }
    const QString& address() const { return address_; }

private:
    test::TempDir dir_{"larkspan-bus"};
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    bool ready_ = false;
};

TEST(SecretVault, SecretsGoToTheSystemStoreAndComeBackInANewRun)
{
    PrivateSecretService service;
    if (!service.ready()) {
        GTEST_SKIP() << "no dbus-daemon and gnome-keyring-daemon here";
    }
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address().toUtf8());
    {
        SecretVault vault("Larkspan-test", std::chrono::milliseconds(10000));
        EXPECT_TRUE(vault.store("task/0104_083000_AAAA/cookie", "session=s3cr3t-value"));
        EXPECT_TRUE(vault.system_store_available());
    }
    {
        SecretVault later("Larkspan-test", std::chrono::milliseconds(10000)); // nothing of the first in memory
        EXPECT_EQ(later.load("task/0104_083000_AAAA/cookie"), "session=s3cr3t-value");
        later.remove("task/0104_083000_AAAA/cookie");
        EXPECT_FALSE(later.load("task/0104_083000_AAAA/cookie"));
        EXPECT_TRUE(later.system_store_available());
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

} // namespace
} // namespace larkspan
