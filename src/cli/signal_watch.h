#pragma once
// Ctrl-C (SIGINT) and SIGTERM, delivered to a thread of their own as calls
// of `on_signal` (the count of interruptions so far) instead of ending the
// process. Make it before any other thread starts: the signals are blocked
// in the making thread and every thread it starts afterwards.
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
    std::thread thread_;
};

} // namespace larkspan::cli
