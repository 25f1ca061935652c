#pragma once
// A browser of the Chromium family driven over its DevTools protocol on two
// pipes (--remote-debugging-pipe: JSON messages ended by NUL, file
// descriptor 3 towards the browser, 4 back), so that no WebSocket is needed.
// The browser runs in a process group of its own, which goes with this object.
//
//   DevToolsPipe browser({chromium, {"--headless=new", ...}, {"XDG_RUNTIME_DIR=..."}, log});
//   auto target = browser.call("Target.createTarget", {{"url", url}})["targetId"];
//   ...
//
// Every wait is bounded; between reads the idle hook runs (a test's event
// loop, say), so that the process keeps serving while it waits.
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace larkspan::test {

struct BrowserLaunch {
    std::filesystem::path executable;
    std::vector<std::string> arguments; // without --remote-debugging-pipe, which is added
    // "NAME=value" entries over this process's environment; "NAME=" unsets.
    std::vector<std::string> environment;
    // The browser's standard output and error go here.
    std::filesystem::path log_file;
};

// A reply that carries an error, a time-out, or a browser that went away.
class DevToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DevToolsPipe {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the browser; throws DevToolsError when it cannot be started.
    explicit DevToolsPipe(const BrowserLaunch& launch);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Sends a command (to a session when one is named) and answers its result.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        const std::string& session_id = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The first event of this method (and session, when one is named) for
    // which `match` holds, seen before or within the time-out.
    std::optional<nlohmann::json> wait_event(const std::string& method,
                                             const std::function<bool(const nlohmann::json&)>& match,
                                             std::chrono::milliseconds timeout);

    void set_idle(std::function<void()> idle) { idle_ = std::move(idle); }

    // Asks the browser to close, then ends its whole process group.
    void shut_down();
    pid_t pid() const { return pid_; }

private:
    // Reads what the browser has sent, waiting at most `slice`; false once
    // the pipe is closed.
    bool _read_some(std::chrono::milliseconds slice);
    void _take_messages();
    void _write(const std::string& text);
    void _kill_group();

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    int next_id_ = 0;
    bool closed_ = false;
    std::string buffer_;
    std::deque<nlohmann::json> events_;
    std::vector<nlohmann::json> replies_;
    std::function<void()> idle_;
};

// The Chromium executable: LARKSPAN_CHROMIUM when set (empty when it names
// no executable), else the first of the usual places and names; empty when
// there is none.
std::filesystem::path find_chromium();

} // namespace larkspan::test
