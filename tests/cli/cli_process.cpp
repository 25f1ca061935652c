#include "cli/cli_process.h"

#include "constants/constants.h"

#include <QProcessEnvironment>

#include <csignal>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace larkspan::test {

namespace {

// Where the settings live for a home folder on Linux.
fs::path settings_file(const fs::path& home)
{
    return home / ("." + std::string(APP_ID)) / "config.json";
}

fs::path log_file(const fs::path& home)
{
    return home / ("." + std::string(APP_ID)) / "logs" / "larkspan-dl.log";
}

} // namespace

CliHome::CliHome()
{
    const nlohmann::ordered_json settings = {
        {"download_dir", downloads().string()}, {"language", "en_US"}, {"concurrent_segments", 3}};
    write_file(settings_file(home()), settings.dump(2));
}

std::string CliHome::settings_text() const
{
    return read_file(settings_file(home()));
}

std::string CliHome::log_text() const
{
    return fs::exists(log_file(home())) ? read_file(log_file(home())) : std::string();
}

std::vector<fs::path> leftover_folders(const fs::path& download_dir)
{
    const fs::path partial = download_dir / ".larkspan-partial";
    std::vector<fs::path> folders;
    for (const fs::path& dir : {download_dir, partial}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_directory() && entry.path() != partial)
                folders.push_back(entry.path());
    }
    return folders;
}

std::filesystem::path CliHome::store_file() const
{
    return settings_file(home()).parent_path() / "tasks.db";
}

CliProcess::CliProcess(const CliHome& home, const QStringList& arguments,
                       const std::vector<std::pair<QString, QString>>& environment, bool through_head)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.home().string()));
    env.insert("LANG", "C.UTF-8");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.remove("http_proxy");
    env.remove("https_proxy");
    env.remove("all_proxy");
    // No session bus: the real secret store is never reached, and asking
    // for it fails at once.
    env.insert("DBUS_SESSION_BUS_ADDRESS",
               QString::fromStdString("unix:path=" + (home.home() / "no-session-bus").string()));
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    process_.setProcessEnvironment(env);
    const QString program = QString::fromStdString(std::string(LARKSPAN_BINARY_DIR) + "/larkspan-dl");
    if (through_head)
        process_.start("bash",
                       QStringList{"-c", "\"$@\" | head -1; exit \"${PIPESTATUS[0]}\"", "bash", program} + arguments);
    else
        process_.start(program, arguments);
    process_.waitForStarted();
}

CliProcess::~CliProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool CliProcess::take_line(std::string& line)
{
    pending_ += process_.readAllStandardOutput().toStdString();
    const auto end = pending_.find('\n');
    if (end == std::string::npos)
        return false;
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    lines_.push_back(line);
    return true;
}

std::optional<std::string> CliProcess::read_until(const std::function<bool(const std::string&)>& stop,
                                                  std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; read_ < lines_.size(); ++read_)
            if (stop(lines_[read_]))
                return lines_[read_++];
        std::string line;
        if (take_line(line))
            continue;
        if (process_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        process_.waitForReadyRead(100);
    }
}

std::optional<nlohmann::json> CliProcess::event_until(const std::string& kind,
                                                      const std::function<bool(const nlohmann::json&)>& stop,
                                                      std::chrono::milliseconds timeout)
{
    std::optional<nlohmann::json> found;
    read_until(
        [&](const std::string& line) {
            const auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_discarded() || event.value("event", "") != kind || !stop(event))
                return false;
            found = event;
            return true;
        },
        timeout);
    return found;
}

void CliProcess::send_signal(int signal)
{
    ::kill(static_cast<pid_t>(process_.processId()), signal);
}

int CliProcess::finish(std::chrono::milliseconds timeout)
{
    // Ended already (a read saw it): waiting would answer false.
    const bool ended =
        process_.state() == QProcess::NotRunning || process_.waitForFinished(static_cast<int>(timeout.count()));
    std::string line;
    pending_ += process_.readAllStandardOutput().toStdString();
    while (take_line(line)) {
    }
    if (!pending_.empty()) {
        lines_.push_back(pending_);
        pending_.clear();
    }
    errors_ += process_.readAllStandardError().toStdString();
    if (!ended || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

std::string CliProcess::output() const
{
    std::string text;
    for (const auto& line : lines_)
        text += line + "\n";
    return text;
}

} // namespace larkspan::test
