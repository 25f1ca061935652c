#pragma once
// Runs the command line's downloads through one task manager (the settings'
// task limit applies) whose tasks outlive the run in the task store, shows
// them, and answers interruptions: the first Ctrl-C, SIGTERM or SIGHUP
// pauses a download (the same command continues it) and stops and keeps a
// live recording (one being finished is let finish), the second cancels
// what still runs and ends at once. An interruption while a master playlist
// is read ends the run.
#include "cli/cli_options.h"
#include "cli/download_job.h"
#include "cli/redacting_log_sink.h"
#include "cli/secret_filter.h"
#include "cli/task_mailbox.h"
#include "cli/task_view.h"

#include <atomic>
#include <memory>
#include <vector>

namespace larkspan::cli {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

class CliRunner {
public:
    // `log_sink` (may be null) is given the secrets once they are known.
    CliRunner(const CliOptions& options, std::shared_ptr<RedactingLogSink> log_sink);
    // For the signal thread: counts an interruption and wakes the run. The
    // runner must outlive the signal watch that calls it.
    void interrupt();
    // The whole run; the exit status.
    int run();

private:
    bool interrupted() const { return interruptions_.load() > 0; }
    std::function<bool()> stop_reading() const;
    int list(TaskView& view);
    // Reads the choices the options ask for; the jobs that may start, or
    // nothing when an interruption ended the reading.
    std::optional<std::vector<DownloadJob>> ready_jobs(TaskView& view, bool& failed);
    int download(TaskView& view);

    const CliOptions& options_;
    std::shared_ptr<RedactingLogSink> log_sink_;
    SecretFilter secrets_;
    std::vector<DownloadJob> jobs_;
    std::atomic<int> interruptions_{0};
    // A member, not the download's own: a signal that arrives as the run
    // ends still finds it.
    TaskMailbox mailbox_;
};

} // namespace larkspan::cli
