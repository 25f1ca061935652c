#pragma once
// A client of Firefox's Marionette server on 127.0.0.1: commands
// [0, id, name, params] and replies [1, id, error, result], each framed as
// "<decimal length>:<JSON>" over TCP.
//
//   MarionetteClient marionette(port, std::chrono::seconds(20), [&] { return browser_alive; });
//   marionette.call("WebDriver:NewSession", {{"capabilities", nlohmann::json::object()}});
//
// Every wait is bounded; between reads the idle hook runs (a test's event
// loop, say), so that the process keeps serving while it waits.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace larkspan::test {

// An error reply, a time-out, or a server that went away.
class MarionetteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MarionetteClient {
public:
    using Clock = std::chrono::steady_clock;

    // Connects, retrying while the browser starts (as long as `alive` holds),
    // and reads the server's greeting; throws MarionetteError on failure.
    MarionetteClient(int port, std::chrono::milliseconds timeout, const std::function<bool()>& alive);
    ~MarionetteClient();
    MarionetteClient(const MarionetteClient&) = delete;
    MarionetteClient& operator=(const MarionetteClient&) = delete;

    // Sends a command and answers the reply's result.
    nlohmann::json call(const std::string& command, const nlohmann::json& params = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits, running the idle hook meanwhile.
    void pause(std::chrono::milliseconds duration);

    void set_idle(std::function<void()> idle) { idle_ = std::move(idle); }

private:
    void _write(const std::string& text);
    // Reads what the server has sent, waiting at most `slice`.
    void _read_some(std::chrono::milliseconds slice);
    // The first whole message in the buffer, taken out of it.
    std::optional<nlohmann::json> _take_message();
    nlohmann::json _next_message(Clock::time_point deadline);

    int fd_ = -1;
    int next_id_ = 0;
    std::string buffer_;
    std::function<void()> idle_;
};

} // namespace larkspan::test
