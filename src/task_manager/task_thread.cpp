#include "task_manager/task_thread.h"

#include "utils/thread_name.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace larkspan {

struct TaskThread::State {
    std::string name;
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool started = false;
    bool ended = false;
};

TaskThread::TaskThread(std::string name, std::function<void()> body) : state_(std::make_shared<State>())
{
    state_->name = std::move(name);
    state_->body = std::move(body);
}

namespace {

template <class State>
void run_body(const std::shared_ptr<State>& state)
{
    set_current_thread_name(state->name);
    std::function<void()> body = std::move(state->body);
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread %s ended by an error: %s\n", state->name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "thread %s ended by an error\n", state->name.c_str());
    }
    body = nullptr; // release what the body held before reporting the end
    std::lock_guard lock(state->mutex);
    state->ended = true;
    state->ended_changed.notify_all();
}

} // namespace

bool TaskThread::start()
{
    if (!state_)
        return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started)
            return true;
        state_->started = true;
    }
    try {
        // Detached: the thread co-owns its state, and the process may end
        // while it runs without waiting for it.
        std::thread([state = state_] { run_body(state); }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->ended_changed.notify_all();
        return false;
    }
}

bool TaskThread::join_for(std::chrono::milliseconds timeout) const
{
    if (!state_)
        return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended_changed.wait_for(lock, timeout, [this] { return state_->ended; });
}

bool TaskThread::is_running() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->started && !state_->ended;
}

const std::string& TaskThread::name() const
{
    static const std::string* const none = new std::string;
    return state_ ? state_->name : *none;
}

} // namespace larkspan
