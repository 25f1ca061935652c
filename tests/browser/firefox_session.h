#pragma once
// Firefox headless with our extension installed as a temporary add-on, in a
// fresh profile (no first-run pages, no telemetry, nothing fetched beyond
// 127.0.0.1), driven over Marionette: tabs opened, scripts evaluated in them.
// The per-user native-messaging manifest under the given HOME names our host
// program. The browser runs in a process group of its own, which goes with
// this object.
#include "browser/browser_process.h"
#include "browser/marionette_client.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace larkspan::test {

struct FirefoxOptions : BrowserPaths {
    // Holds the host's manifest.
    std::filesystem::path home_dir;
};

class FirefoxSession {
public:
    static constexpr const char* EXTENSION_ID = "browser@larkspan.io";
    // Fixed through the profile, so that the extension's pages have known addresses.
    static constexpr const char* EXTENSION_UUID = "5e0c2b7a-41d3-4f8e-9a6b-3c1d27e8f904";
    static constexpr const char* HOST_NAME = "io.larkspan.larkspan";

    // A Marionette window handle.
    using Tab = std::string;

    // Starts the browser and installs the extension; throws MarionetteError.
    explicit FirefoxSession(const FirefoxOptions& options);
    ~FirefoxSession();
    FirefoxSession(const FirefoxSession&) = delete;
    FirefoxSession& operator=(const FirefoxSession&) = delete;

    // A new tab showing `url`, once it has loaded.
    Tab open_tab(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void close_tab(const Tab& tab);
    // The value of `expression` in the tab's page (a promise is awaited);
    // throws MarionetteError for an exception thrown there.
    nlohmann::json evaluate(const Tab& tab, const std::string& expression,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Evaluates `expression` every 100 ms until it is true; false after the time-out.
    bool wait_until(const Tab& tab, const std::string& expression, std::chrono::milliseconds timeout);

    static std::string extension_url(const std::string& path);
    MarionetteClient& marionette() { return *marionette_; }
    // The log's last lines, for a failure's message.
    std::string log_tail() const;

private:
    void _switch_to(const Tab& tab);
    void _kill_group();

    std::filesystem::path log_file_;
    pid_t pid_ = -1;
    std::unique_ptr<MarionetteClient> marionette_;
    // The first tab, which stays open: new tabs are opened from it.
    Tab home_tab_;
    Tab current_;
};

// The Firefox executable: LARKSPAN_FIREFOX when set (empty when that is not
// executable), else Debian's
// firefox-esr or a firefox on the PATH; empty when there is none.
std::filesystem::path find_firefox();

} // namespace larkspan::test
