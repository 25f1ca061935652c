#include "cli/signal_watch.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>

namespace larkspan::cli {

namespace {

sigset_t watched_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1); // the watch's own end
    return set;
}

} // namespace

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal))
{
    // A write to a closed pipe then fails with EPIPE, which the views take
    // as the end of their output.
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = watched_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set] {
        for (int count = 0;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                return;
            if (signal == SIGUSR1) {
                if (ending_.load())
                    return;
                continue; // from elsewhere: no interruption
            }
            on_signal_(++count);
        }
    });
}

SignalWatch::~SignalWatch()
{
    ending_.store(true);
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

} // namespace larkspan::cli

#else
// Elsewhere the console's Ctrl-C ends the process as it always does.
namespace larkspan::cli {

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal))
{
}
SignalWatch::~SignalWatch() = default;

} // namespace larkspan::cli
#endif
