#pragma once
// larkspan-host run as a browser runs it: a child process whose standard
// input takes frames and whose standard output gives the replies, in a
// sandbox of its own (HOME, the runtime folder that names the window
// program's socket), optionally as a copy beside a fake window program.
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace larkspan::test {

inline const std::string OUR_ORIGIN = "chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/";

class HostSandbox {
public:
    HostSandbox();
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path runtime_dir() const { return root_ / "run"; }
    std::filesystem::path bin() const { return root_ / "bin"; }
    // The name the window program listens under in this sandbox.
    QString server_name() const;
    QProcessEnvironment environment() const;
    std::string host_log() const;

    // Puts a copy of the built host into bin() beside a fake "larkspan" that
    // records its start in started_marker() ("ARGC STDIN STDOUT STDERR", then how many descriptors on the host's log it holds).
    QString install_host_beside_fake_window_program() const;
    std::filesystem::path started_marker() const { return bin() / "started"; }

private:
    TempDir root_{"larkspan-host"};
};

QString built_host();

// The 4-byte length in the machine's order, then the bytes.
QByteArray native_frame(const std::string& payload);

class HostProcess {
public:
    HostProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    ~HostProcess();

    void send(const std::string& payload) { send_raw(native_frame(payload)); }
    void send_raw(const QByteArray& bytes);
    void close_input() { process_.closeWriteChannel(); }
    // The next reply, or nothing when none came within the time.
    std::optional<nlohmann::json> reply(int timeout_ms = 10000);
    // The exit status (-1 when it did not end in time or crashed).
    int finish(int timeout_ms = 10000);
    std::string errors();
    // Bytes of standard output not taken as replies.
    QByteArray unread() const { return output_; }

private:
    QProcess process_;
    QByteArray output_;
    std::string errors_;
};

} // namespace larkspan::test
