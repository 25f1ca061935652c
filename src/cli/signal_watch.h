#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal or SSH session closed),
// delivered to a thread of their own as calls of `on_signal` (the count of
// interruptions so far) instead of ending the process. SIGPIPE is ignored:
// a reader that has gone is no reason to lose a download. Make it before any
// other thread starts: the signals are blocked in the making thread and
// every thread it starts afterwards. Whatever `on_signal` reaches must
// outlive the watch: the watch's end waits for a call under way.
#include <atomic>
#include <functional>
#include <thread>

namespace larkspan::cli {

class SignalWatch {
public:
    explicit SignalWatch(std::function<void(int count)> on_signal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::function<void(int)> on_signal_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

} // namespace larkspan::cli
