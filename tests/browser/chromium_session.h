#pragma once
// Chromium headless with our extension loaded, in a fresh profile whose
// per-user native-messaging folder names our host program, driven over the
// DevTools pipe: tabs opened and scripts evaluated in them.
#include "browser/browser_process.h"
#include "browser/devtools_pipe.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace larkspan::test {

struct ChromiumOptions : BrowserPaths {
    // The browser's interface language, as a locale name.
    std::string language = "en_US";
};

class ChromiumSession {
public:
    static constexpr const char* EXTENSION_ID = "odagakdebneghmdhmicdpcjnmjfejfka";
    static constexpr const char* HOST_NAME = "io.larkspan.larkspan";

    struct Tab {
        std::string target_id;
        std::string session_id;
    };

    explicit ChromiumSession(const ChromiumOptions& options);

    // A new tab showing `url`, once its load event has fired.
    Tab open_tab(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void close_tab(const Tab& tab);
    // The value of `expression` in the tab's page (a promise is awaited);
    // throws DevToolsError for an exception thrown there.
    nlohmann::json evaluate(const Tab& tab, const std::string& expression,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Evaluates `expression` every 100 ms until it is true; false after the time-out.
    bool wait_until(const Tab& tab, const std::string& expression, std::chrono::milliseconds timeout);

    static std::string extension_url(const std::string& path);
    DevToolsPipe& pipe() { return *pipe_; }
    // The log's last lines, for a failure's message.
    std::string log_tail() const;

private:
    std::filesystem::path log_file_;
    std::unique_ptr<DevToolsPipe> pipe_;
};

} // namespace larkspan::test
