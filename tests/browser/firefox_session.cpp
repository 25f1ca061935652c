#include "browser/firefox_session.h"

#include "browser/browser_process.h"

#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace larkspan::test {
namespace {

// A port that nothing listens on now; the browser takes it a moment later.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw MarionetteError(std::string("no free port: ") + std::strerror(errno));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void write_prefs(const fs::path& profile, int marionette_port)
{
    const json prefs{
        {"marionette.port", marionette_port},
        {"extensions.webextensions.uuids", json{{FirefoxSession::EXTENSION_ID, FirefoxSession::EXTENSION_UUID}}.dump()},
        {"intl.locale.requested", "en-US"},
        // No first-run, welcome or default-browser pages.
        {"browser.shell.checkDefaultBrowser", false},
        {"browser.startup.homepage_override.mstone", "ignore"},
        {"browser.startup.page", 0},
        {"browser.startup.homepage", "about:blank"},
        {"startup.homepage_welcome_url", "about:blank"},
        {"startup.homepage_welcome_url.additional", ""},
        {"browser.aboutwelcome.enabled", false},
        {"trailhead.firstrun.didSeeAboutWelcome", true},
        {"datareporting.policy.firstRunURL", ""},
        {"browser.newtabpage.enabled", false},
        {"browser.newtab.preload", false},
        {"browser.tabs.warnOnClose", false},
        {"browser.sessionstore.resume_from_crash", false},
        // No telemetry, updates or background services.
        {"datareporting.policy.dataSubmissionEnabled", false},
        {"datareporting.healthreport.uploadEnabled", false},
        {"toolkit.telemetry.enabled", false},
        {"toolkit.telemetry.unified", false},
        {"app.update.disabledForTesting", true},
        {"app.update.auto", false},
        {"extensions.update.enabled", false},
        {"extensions.getAddons.cache.enabled", false},
        {"extensions.blocklist.enabled", false},
        {"browser.safebrowsing.malware.enabled", false},
        {"browser.safebrowsing.phishing.enabled", false},
        {"browser.safebrowsing.downloads.enabled", false},
        {"network.captive-portal-service.enabled", false},
        {"network.connectivity-service.enabled", false},
        {"network.trr.mode", 5},
        {"network.dns.disablePrefetch", true},
        {"network.prefetch-next", false},
        {"network.http.speculative-parallel-limit", 0},
        {"geo.provider.network.url", ""},
        {"browser.region.network.url", ""},
        // Whatever is left goes to a proxy that is not there, except 127.0.0.1.
        {"network.proxy.type", 1},
        {"network.proxy.http", "127.0.0.1"},
        {"network.proxy.http_port", 9},
        {"network.proxy.ssl", "127.0.0.1"},
        {"network.proxy.ssl_port", 9},
        {"network.proxy.no_proxies_on", "127.0.0.1,localhost"},
        {"network.proxy.allow_hijacking_localhost", false},
        {"network.proxy.failover_direct", false},
        // Names resolve to 127.0.0.1 without asking the network's resolver.
        {"network.dns.forceResolve", "127.0.0.1"},
        // The extension's console messages go to the log.
        {"devtools.console.stdout.chrome", true},
        {"devtools.console.stdout.content", true},
    };
    std::string text;
    for (const auto& [name, value] : prefs.items()) {
        text += "user_pref(" + json(name).dump() + ", " + value.dump() + ");\n";
    }
    write_file(profile / "user.js", text);
}

void write_host_manifest(const fs::path& home, const fs::path& host)
{
    const json manifest{{"name", FirefoxSession::HOST_NAME},
                        {"description", "Larkspan"},
                        {"path", host.string()},
                        {"type", "stdio"},
                        {"allowed_extensions", {FirefoxSession::EXTENSION_ID}}};
    write_file(home / ".mozilla" / "native-messaging-hosts" / (std::string(FirefoxSession::HOST_NAME) + ".json"),
               manifest.dump(2));
}

std::vector<std::string> environment_of(const FirefoxOptions& o)
{
    const std::vector<std::pair<std::string, std::string>> overrides{{"HOME", o.home_dir.string()},
                                                                     {"XDG_RUNTIME_DIR", o.runtime_dir.string()},
                                                                     {"MOZ_CRASHREPORTER_DISABLE", "1"},
                                                                     {"MOZ_HEADLESS", "1"},
                                                                     {"LANG", "en_US.UTF-8"},
                                                                     {"LANGUAGE", "en_US"}};
    const std::vector<std::string> dropped{"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "LC_ALL"};
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = std::find(dropped.begin(), dropped.end(), name) != dropped.end();
        for (const auto& [n, value] : overrides) {
            replaced = replaced || n == name;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The browser in a process group of its own, its output in the log.
pid_t launch(const FirefoxOptions& o)
{
    std::vector<std::string> args{o.executable.string(), "-profile",     o.profile_dir.string(),         "-no-remote",
                                  "-headless",           "--marionette", "--remote-allow-system-access", "about:blank"};
    const pid_t pid = spawn_in_group(args, environment_of(o), o.log_file);
    if (pid < 0) {
        throw MarionetteError(std::string("fork: ") + std::strerror(errno));
    }
    return pid;
}

// The crash helper leaves the browser's group (a double fork) and is told the
// browser's process id: "crashhelper <pid> ...". It ends with the browser; if
// it lingers, it is ended here.
void end_crash_helper_of(pid_t browser)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::vector<pid_t> helpers;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream in(it->path() / "cmdline", std::ios::binary);
            std::string program;
            std::string first_argument;
            std::getline(in, program, '\0');
            std::getline(in, first_argument, '\0');
            if (fs::path(program).filename() == "crashhelper" && first_argument == std::to_string(browser)) {
                helpers.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        if (helpers.empty()) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            for (pid_t helper : helpers) {
                ::kill(helper, SIGKILL);
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The script that hands `expression`'s value (or its error) to Marionette.
std::string async_script_of(const std::string& expression)
{
    return "const done = arguments[arguments.length - 1];\n"
           "Promise.resolve().then(() => (" +
           expression +
           "\n)).then(v => done({value: v === undefined ? null : v}),"
           " e => done({error: String(e) + (e && e.stack ? '\\n' + e.stack : '')}));";
}

} // namespace

FirefoxSession::FirefoxSession(const FirefoxOptions& options) : log_file_(options.log_file)
{
    fs::create_directories(options.profile_dir);
    const int port = free_port();
    write_prefs(options.profile_dir, port);
    write_host_manifest(options.home_dir, options.host_program);
    pid_ = launch(options);
    try {
        marionette_ = std::make_unique<MarionetteClient>(port, std::chrono::seconds(20), [this] {
            int status = 0;
            return waitpid(pid_, &status, WNOHANG) == 0;
        });
        const json timeouts{{"pageLoad", 15000}, {"script", 15000}, {"implicit", 0}};
        marionette_->call("WebDriver:NewSession", {{"capabilities", {{"alwaysMatch", {{"timeouts", timeouts}}}}}},
                          std::chrono::seconds(20));
        marionette_->call("Addon:Install", {{"path", options.extension_dir.string()}, {"temporary", true}});
        home_tab_ = current_ = marionette_->call("WebDriver:GetWindowHandle")["value"].get<std::string>();
    } catch (...) {
        _kill_group();
        throw;
    }
}

FirefoxSession::~FirefoxSession()
{
    marionette_.reset();
    _kill_group();
}

void FirefoxSession::_kill_group()
{
    if (pid_ <= 0) {
        return;
    }
    // Content processes and the native host stay in the group after the browser has gone.
    kill_group(pid_);
    end_crash_helper_of(pid_);
    pid_ = -1;
}

void FirefoxSession::_switch_to(const Tab& tab)
{
    if (current_ != tab) {
        marionette_->call("WebDriver:SwitchToWindow", {{"handle", tab}, {"focus", true}});
        current_ = tab;
    }
}

FirefoxSession::Tab FirefoxSession::open_tab(const std::string& url, std::chrono::milliseconds timeout)
{
    _switch_to(home_tab_);
    const Tab tab = marionette_->call("WebDriver:NewWindow", {{"type", "tab"}})["handle"].get<std::string>();
    _switch_to(tab);
    marionette_->call("WebDriver:Navigate", {{"url", url}}, timeout + std::chrono::seconds(2));
    return tab;
}

void FirefoxSession::close_tab(const Tab& tab)
{
    _switch_to(tab);
    marionette_->call("WebDriver:CloseWindow");
    current_.clear();
    _switch_to(home_tab_);
}

json FirefoxSession::evaluate(const Tab& tab, const std::string& expression, std::chrono::milliseconds timeout)
{
    _switch_to(tab);
    const json reply = marionette_->call("WebDriver:ExecuteAsyncScript",
                                         {{"script", async_script_of(expression)}, {"args", json::array()}},
                                         timeout + std::chrono::seconds(2))["value"];
    if (!reply.is_object() || reply.contains("error")) {
        throw MarionetteError("evaluating " + expression + ": " + reply.value("error", reply.dump()));
    }
    return reply["value"];
}

bool FirefoxSession::wait_until(const Tab& tab, const std::string& expression, std::chrono::milliseconds timeout)
{
    const auto deadline = MarionetteClient::Clock::now() + timeout;
    while (MarionetteClient::Clock::now() < deadline) {
        if (evaluate(tab, "Promise.resolve().then(() => " + expression + ").then(v => v === true, () => false)") ==
            json(true)) {
            return true;
        }
        marionette_->pause(std::chrono::milliseconds(100));
    }
    return false;
}

std::string FirefoxSession::extension_url(const std::string& path)
{
    return std::string("moz-extension://") + EXTENSION_UUID + path;
}

std::string FirefoxSession::log_tail() const
{
    return last_lines_of(log_file_);
}

fs::path find_firefox()
{
    if (const char* given = std::getenv("LARKSPAN_FIREFOX"); given != nullptr && *given != '\0') {
        return access(given, X_OK) == 0 ? fs::path(given) : fs::path();
    }
    // Debian's /usr/bin/firefox is a script; the binary keeps our process group all the same.
    if (access("/usr/lib/firefox-esr/firefox-esr", X_OK) == 0) {
        return "/usr/lib/firefox-esr/firefox-esr";
    }
    return find_on_path({"firefox-esr", "firefox"});
}

} // namespace larkspan::test
