#pragma once
// Runs the command line's downloads through one task manager (the settings'
// task limit applies), shows them, and answers interruptions: the first
// Ctrl-C or SIGTERM cancels a download and stops and keeps a live recording,
// the second cancels everything.
#include "cli/cli_options.h"
#include "cli/download_job.h"
#include "cli/task_view.h"

#include <atomic>
#include <vector>

namespace larkspan::cli {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

class CliRunner {
public:
    explicit CliRunner(const CliOptions& options);
    // For the signal thread: counts an interruption and wakes the run.
    void interrupt();
    // The whole run; the exit status.
    int run();

private:
    int list(TaskView& view);
    int download(TaskView& view);

    const CliOptions& options_;
    std::vector<DownloadJob> jobs_;
    std::atomic<int> interruptions_{0};
    std::atomic<class TaskMailbox*> mailbox_{nullptr}; // the running download's, to wake it
};

} // namespace larkspan::cli
