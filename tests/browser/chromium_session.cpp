#include "browser/chromium_session.h"

#include "browser/browser_process.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace larkspan::test {
namespace {

void write_host_manifest(const fs::path& profile, const fs::path& host)
{
    const json manifest{
        {"name", ChromiumSession::HOST_NAME},
        {"description", "Larkspan"},
        {"path", host.string()},
        {"type", "stdio"},
        {"allowed_origins", {std::string("chrome-extension://") + ChromiumSession::EXTENSION_ID + "/"}}};
    write_file(profile / "NativeMessagingHosts" / (std::string(ChromiumSession::HOST_NAME) + ".json"),
               manifest.dump(2));
}

BrowserLaunch launch_of(const ChromiumOptions& o)
{
    const std::string extension = o.extension_dir.string();
    std::string lang_tag = o.language;
    std::replace(lang_tag.begin(), lang_tag.end(), '_', '-');
    BrowserLaunch launch;
    launch.executable = o.executable;
    launch.arguments = {
        "--headless=new", "--disable-features=DisableLoadExtensionCommandLineSwitch", "--load-extension=" + extension,
        "--disable-extensions-except=" + extension, "--user-data-dir=" + o.profile_dir.string(), "--no-first-run",
        "--no-default-browser-check", "--disable-gpu",
        // As root (CI) the sandbox cannot run.
        "--no-sandbox", "--disable-dev-shm-usage", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--password-store=basic", "--lang=" + lang_tag, "about:blank"};
    launch.environment = {"XDG_RUNTIME_DIR=" + o.runtime_dir.string(), "LANGUAGE=" + o.language,
                          "LC_ALL=", "LANG=" + o.language + ".UTF-8", "DBUS_SESSION_BUS_ADDRESS="};
    launch.log_file = o.log_file;
    return launch;
}

} // namespace

ChromiumSession::ChromiumSession(const ChromiumOptions& options) : log_file_(options.log_file)
{
    write_host_manifest(options.profile_dir, options.host_program);
    pipe_ = std::make_unique<DevToolsPipe>(launch_of(options));
    // The first reply tells that the browser is up and listening.
    pipe_->call("Browser.getVersion", json::object(), {}, std::chrono::seconds(20));
}

ChromiumSession::Tab ChromiumSession::open_tab(const std::string& url, std::chrono::milliseconds timeout)
{
    Tab tab;
    tab.target_id = pipe_->call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    tab.session_id =
        pipe_->call("Target.attachToTarget", {{"targetId", tab.target_id}, {"flatten", true}})["sessionId"];
    pipe_->call("Page.enable", json::object(), tab.session_id);
    pipe_->call("Page.navigate", {{"url", url}}, tab.session_id, timeout);
    const auto loaded = pipe_->wait_event(
        "Page.loadEventFired", [&](const json& e) { return e.value("sessionId", "") == tab.session_id; }, timeout);
    if (!loaded) {
        throw DevToolsError("no load event for " + url);
    }
    return tab;
}

void ChromiumSession::close_tab(const Tab& tab)
{
    pipe_->call("Target.closeTarget", {{"targetId", tab.target_id}});
}

json ChromiumSession::evaluate(const Tab& tab, const std::string& expression, std::chrono::milliseconds timeout)
{
    const json result = pipe_->call(
        "Runtime.evaluate",
        {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}, {"timeout", timeout.count()}},
        tab.session_id, timeout + std::chrono::seconds(2));
    if (result.contains("exceptionDetails")) {
        const json& details = result["exceptionDetails"];
        std::string text = details.value("text", "exception");
        if (details.contains("exception")) {
            text += ": " + details["exception"].value("description", details["exception"].dump());
        }
        throw DevToolsError("evaluating " + expression + ": " + text);
    }
    return result["result"].value("value", json());
}

bool ChromiumSession::wait_until(const Tab& tab, const std::string& expression, std::chrono::milliseconds timeout)
{
    const auto deadline = DevToolsPipe::Clock::now() + timeout;
    while (DevToolsPipe::Clock::now() < deadline) {
        if (evaluate(tab, "Promise.resolve().then(() => " + expression + ").then(v => v === true, () => false)") ==
            json(true)) {
            return true;
        }
        // Waiting for a time-out event keeps the idle hook running meanwhile.
        pipe_->wait_event(
            "none", [](const json&) { return false; }, std::chrono::milliseconds(100));
    }
    return false;
}

std::string ChromiumSession::extension_url(const std::string& path)
{
    return std::string("chrome-extension://") + EXTENSION_ID + path;
}

std::string ChromiumSession::log_tail() const
{
    // The headless browser's complaints about the missing D-Bus are noise.
    return last_lines_of(log_file_, "dbus");
}

} // namespace larkspan::test
