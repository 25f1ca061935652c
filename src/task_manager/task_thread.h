#pragma once
// A named background thread that never holds the process open: it runs
// detached, so nothing joins it at exit. The handle (copyable, shared state)
// can still wait for the body's end with a time limit.
//
// Exit safety: the body only touches objects that outlive the process's
// static destruction (the process-wide services are heap-allocated and never
// destroyed) or that it co-owns through shared pointers; the handle's own
// state is co-owned by the thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace larkspan {

class TaskThread {
public:
    TaskThread() = default;
    // Prepares the thread; nothing runs before start().
    TaskThread(std::string name, std::function<void()> body);

    // Starts the body on a new detached thread (once; later calls do
    // nothing). False when the system cannot make a thread: the body never runs.
    bool start();
    // Waits for the body to end, at most `timeout`; true when it has ended.
    bool join_for(std::chrono::milliseconds timeout) const;
    bool is_running() const;
    const std::string& name() const;

    bool valid() const { return state_ != nullptr; }
    bool operator==(const TaskThread& other) const { return state_ == other.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace larkspan
