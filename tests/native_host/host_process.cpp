#include "native_host/host_process.h"

#include "constants/platform.h"
#include "single_instance/single_instance_manager.h"

#include <QTest>

#include <cstring>

namespace fs = std::filesystem;

namespace larkspan::test {

namespace {

// $$ is the shell itself: its descriptors as the host left them.
constexpr const char* FAKE_WINDOW_PROGRAM = R"(#!/bin/sh
here=$(dirname "$0")
in=$(readlink /proc/$$/fd/0)
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
others=$(ls /proc/$$/fd | grep -v -x -e 0 -e 1 -e 2 | while read fd; do readlink "/proc/$$/fd/$fd"; done | grep -c larkspan-host.log)
echo "$# $in $out $err $others" > "$here/started.part"
mv "$here/started.part" "$here/started"
)";

} // namespace

HostSandbox::HostSandbox()
{
    fs::create_directories(home());
    fs::create_directories(bin());
    fs::create_directories(runtime_dir());
    fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
}

QString HostSandbox::server_name() const
{
    return local_server_name(OsKind::Other, QString::fromStdString(runtime_dir().string()));
}

QProcessEnvironment HostSandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert("HOME", QString::fromStdString(home().string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_dir().string()));
    env.insert("LANG", "C.UTF-8");
    return env;
}

std::string HostSandbox::host_log() const
{
    return read_file(home() / ".io.larkspan.larkspan" / "logs" / "larkspan-host.log");
}

QString HostSandbox::install_host_beside_fake_window_program() const
{
    const fs::path host = bin() / "larkspan-host";
    fs::copy_file(built_host().toStdString(), host, fs::copy_options::overwrite_existing);
    write_file(bin() / "larkspan", FAKE_WINDOW_PROGRAM);
    fs::permissions(bin() / "larkspan", fs::perms::owner_all);
    return QString::fromStdString(host.string());
}

QString built_host()
{
    return QStringLiteral(LARKSPAN_BINARY_DIR "/larkspan-host");
}

QByteArray native_frame(const std::string& payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes + QByteArray::fromStdString(payload);
}

HostProcess::HostProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
    process_.waitForStarted(5000);
}

HostProcess::~HostProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void HostProcess::send_raw(const QByteArray& bytes)
{
    process_.write(bytes);
}

std::optional<nlohmann::json> HostProcess::reply(int timeout_ms)
{
    const auto complete = [this] {
        output_ += process_.readAllStandardOutput();
        if (output_.size() < 4) {
            return false;
        }
        std::uint32_t length = 0;
        std::memcpy(&length, output_.constData(), 4);
        return output_.size() >= 4 + static_cast<qsizetype>(length);
    };
    if (!QTest::qWaitFor(complete, timeout_ms)) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, output_.constData(), 4);
    const QByteArray payload = output_.mid(4, length);
    output_.remove(0, 4 + static_cast<qsizetype>(length));
    return nlohmann::json::parse(payload.toStdString());
}

int HostProcess::finish(int timeout_ms)
{
    const bool ended = QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
    output_ += process_.readAllStandardOutput();
    errors();
    if (!ended || process_.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process_.exitCode();
}

std::string HostProcess::errors()
{
    errors_ += process_.readAllStandardError().toStdString();
    return errors_;
}

} // namespace larkspan::test
