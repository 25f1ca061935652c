#pragma once
// The whole road in one process: the window program's side (single-instance
// server in a runtime folder of the test's own, main window, link handlers
// wired as start-up wires them, the system's FFmpeg), the player site, and
// Chromium headless with our extension, whose native host reaches that
// server. Without Chromium the tests fail, unless LARKSPAN_SKIP_BROWSER_TESTS=1.
#include "browser/chromium_session.h"
#include "browser/player_site.h"

#include "app/protocol_handlers.h"
#include "http/request_context.h"
#include "single_instance/single_instance_manager.h"
#include "support/temp_dir.h"
#include "task_manager/download_task_manager.h"
#include "ui/main_window.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace larkspan::test {

// What the new download dialog showed when it opened from the browser.
struct DialogSeen {
    QString address;
    QString name;
    QString site_referer;
    QString page_url;
    bool advanced_open = false;
    std::optional<http::RequestContext> context;
    QString user_agent_text;
    QString cookie_text;
    QString referer_text;
    bool from_browser = false;
    bool described = false;
    QStringList qualities;
    QString chosen_quality;
};

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Chromium with the extension; the window program is set up first.
    void start_browser();
    // The id that the browser's tabs API gives the tab showing `url`.
    int tab_id_of(const std::string& url);
    // Waits until the extension's finds for the tab satisfy `condition`
    // (a JavaScript function of the finds array); answers the finds.
    nlohmann::json wait_for_finds(int tab_id, const std::string& condition);
    // Answers the next new download dialog by confirming it, once it has
    // read its address (or after a while), and tells what it showed.
    void confirm_next_dialog();
    // Processes events until `done` or the time-out.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // The task's record once it has finished (or the last one seen).
    std::optional<TaskInfo> finished_task(std::chrono::milliseconds timeout);
    // The requests that our program (not the browser) made to the site.
    std::vector<SiteRequest> program_requests() const;
    // The files under HOME (the programs' settings and logs) that hold `secret`.
    static std::vector<std::filesystem::path> files_in_home_holding(const std::string& secret);

    // The profile, the runtime folder, the downloads: outside HOME.
    TempDir scratch_{"larkspan-browser"};
    std::unique_ptr<PlayerSite> site_;
    std::unique_ptr<SingleInstanceManager> instance_;
    std::unique_ptr<DownloadTaskManager> manager_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ProtocolHandlers> handlers_;
    std::unique_ptr<ChromiumSession> browser_;
    std::optional<DialogSeen> dialog_;
    std::vector<std::unique_ptr<QObject>> polls_;
};

} // namespace larkspan::test
