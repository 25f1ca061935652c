#pragma once
// larkspan-dl run as a child process with a home folder of its own (its
// settings there: the download folder and English texts), its standard
// output read line by line while it runs.
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::test {

class CliHome {
public:
    CliHome();
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path downloads() const { return dir_ / "Downloads"; }
    // The settings file's bytes, to show that a run left it alone.
    std::string settings_text() const;
    // The program's log file (logs/larkspan-dl.log); empty when absent.
    std::string log_text() const;
    // The task store both programs share.
    std::filesystem::path store_file() const;

private:
    TempDir dir_{"larkspan-cli"};
};

// The temporary folders a run left in the download folder: every folder in
// it and in its hidden folder of partial downloads (not that folder itself).
std::vector<std::filesystem::path> leftover_folders(const std::filesystem::path& download_dir);

class CliProcess {
public:
    // `environment`: variables set for this run (e.g. PATH). `through_head`:
    // its standard output goes through `head -1`, which leaves after the
    // first line, as a reader that goes away does (a closed SSH channel);
    // the exit status is still the program's (141 when SIGPIPE ended it).
    CliProcess(const CliHome& home, const QStringList& arguments,
               const std::vector<std::pair<QString, QString>>& environment = {}, bool through_head = false);
    ~CliProcess();

    // Reads output lines until one makes `stop` true (that line), or the
    // process ends or `timeout` passes (nothing).
    std::optional<std::string> read_until(const std::function<bool(const std::string&)>& stop,
                                          std::chrono::milliseconds timeout);
    // The first --json event of that kind that makes `stop` true.
    std::optional<nlohmann::json> event_until(const std::string& kind,
                                              const std::function<bool(const nlohmann::json&)>& stop,
                                              std::chrono::milliseconds timeout);
    void send_signal(int signal);
    // Waits for the end; the exit status (-1 when it crashed or hung).
    int finish(std::chrono::milliseconds timeout = std::chrono::minutes(2));

    const std::vector<std::string>& lines() const { return lines_; } // standard output so far
    std::string output() const;                                      // the same, joined
    std::string errors() const { return errors_; }                   // standard error, after finish()

private:
    bool take_line(std::string& line);
    QProcess process_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t read_ = 0; // lines handed out by read_until
    std::string errors_;
};

} // namespace larkspan::test
