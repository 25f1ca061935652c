#include "browser_integration/browser_places.h"
#include "browser_integration/extension_ids.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace larkspan;

namespace {

EnvLookup env_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

struct PlacesCase {
    Browser browser;
    OsKind os;
    std::map<std::string, std::string> env;
    fs::path user_dir;
    std::vector<fs::path> system_dirs;
    std::string registry_key;
};

const std::string KEY_TAIL = "\\NativeMessagingHosts\\io.larkspan.larkspan";
const fs::path LOCAL = fs::path("C:\\Users\\u\\AppData\\Local") / "io.larkspan.larkspan" / "NativeMessagingHosts";
const std::map<std::string, std::string> NO_XDG;
const std::map<std::string, std::string> XDG = {{"XDG_CONFIG_HOME", "/home/u/xdg"}};
const std::map<std::string, std::string> WINDOWS = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
const fs::path MAC_SUPPORT = "/Users/u/Library/Application Support";

} // namespace

TEST(BrowserPlaces, EachBrowserOnEachSystem)
{
    const std::vector<PlacesCase> cases = {
        // Linux, with XDG_CONFIG_HOME unset and set.
        {Browser::Chromium,
         OsKind::Other,
         NO_XDG,
         "/home/u/.config/chromium/NativeMessagingHosts",
         {"/etc/chromium/native-messaging-hosts"},
         ""},
        {Browser::Chromium,
         OsKind::Other,
         XDG,
         "/home/u/xdg/chromium/NativeMessagingHosts",
         {"/etc/chromium/native-messaging-hosts"},
         ""},
        {Browser::GoogleChrome,
         OsKind::Other,
         NO_XDG,
         "/home/u/.config/google-chrome/NativeMessagingHosts",
         {"/etc/opt/chrome/native-messaging-hosts"},
         ""},
        {Browser::GoogleChrome,
         OsKind::Other,
         XDG,
         "/home/u/xdg/google-chrome/NativeMessagingHosts",
         {"/etc/opt/chrome/native-messaging-hosts"},
         ""},
        {Browser::MicrosoftEdge,
         OsKind::Other,
         NO_XDG,
         "/home/u/.config/microsoft-edge/NativeMessagingHosts",
         {"/etc/opt/edge/native-messaging-hosts"},
         ""},
        {Browser::MicrosoftEdge,
         OsKind::Other,
         XDG,
         "/home/u/xdg/microsoft-edge/NativeMessagingHosts",
         {"/etc/opt/edge/native-messaging-hosts"},
         ""},
        {Browser::Brave,
         OsKind::Other,
         NO_XDG,
         "/home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
         {"/etc/opt/brave.com/brave/native-messaging-hosts"},
         ""},
        {Browser::Brave,
         OsKind::Other,
         XDG,
         "/home/u/xdg/BraveSoftware/Brave-Browser/NativeMessagingHosts",
         {"/etc/opt/brave.com/brave/native-messaging-hosts"},
         ""},
        // Firefox ignores XDG_CONFIG_HOME.
        {Browser::Firefox,
         OsKind::Other,
         NO_XDG,
         "/home/u/.mozilla/native-messaging-hosts",
         {"/usr/lib/mozilla/native-messaging-hosts", "/usr/lib64/mozilla/native-messaging-hosts"},
         ""},
        {Browser::Firefox,
         OsKind::Other,
         XDG,
         "/home/u/.mozilla/native-messaging-hosts",
         {"/usr/lib/mozilla/native-messaging-hosts", "/usr/lib64/mozilla/native-messaging-hosts"},
         ""},
        // A relative XDG_CONFIG_HOME is no base folder.
        {Browser::Chromium,
         OsKind::Other,
         {{"XDG_CONFIG_HOME", "xdg"}},
         "/home/u/.config/chromium/NativeMessagingHosts",
         {"/etc/chromium/native-messaging-hosts"},
         ""},
        // macOS.
        {Browser::Chromium,
         OsKind::MacOS,
         XDG,
         MAC_SUPPORT / "Chromium/NativeMessagingHosts",
         {"/Library/Application Support/Chromium/NativeMessagingHosts"},
         ""},
        {Browser::GoogleChrome,
         OsKind::MacOS,
         NO_XDG,
         MAC_SUPPORT / "Google/Chrome/NativeMessagingHosts",
         {"/Library/Google/Chrome/NativeMessagingHosts"},
         ""},
        {Browser::MicrosoftEdge,
         OsKind::MacOS,
         NO_XDG,
         MAC_SUPPORT / "Microsoft Edge/NativeMessagingHosts",
         {"/Library/Microsoft/Edge/NativeMessagingHosts"},
         ""},
        {Browser::Brave,
         OsKind::MacOS,
         NO_XDG,
         MAC_SUPPORT / "BraveSoftware/Brave-Browser/NativeMessagingHosts",
         {"/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
         ""},
        {Browser::Firefox,
         OsKind::MacOS,
         NO_XDG,
         MAC_SUPPORT / "Mozilla/NativeMessagingHosts",
         {"/Library/Application Support/Mozilla/NativeMessagingHosts"},
         ""},
        // Windows: the registry names the file, which lives in our own folder.
        {Browser::Chromium, OsKind::Windows, WINDOWS, LOCAL / "chromium", {}, "Software\\Chromium" + KEY_TAIL},
        {Browser::GoogleChrome,
         OsKind::Windows,
         WINDOWS,
         LOCAL / "chromium",
         {},
         "Software\\Google\\Chrome" + KEY_TAIL},
        {Browser::MicrosoftEdge,
         OsKind::Windows,
         WINDOWS,
         LOCAL / "chromium",
         {},
         "Software\\Microsoft\\Edge" + KEY_TAIL},
        {Browser::Brave,
         OsKind::Windows,
         WINDOWS,
         LOCAL / "chromium",
         {},
         "Software\\BraveSoftware\\Brave-Browser" + KEY_TAIL},
        {Browser::Firefox, OsKind::Windows, WINDOWS, LOCAL / "firefox", {}, "Software\\Mozilla" + KEY_TAIL},
        {Browser::Firefox, OsKind::Windows, NO_XDG, "", {}, "Software\\Mozilla" + KEY_TAIL},
    };
    for (const PlacesCase& c : cases) {
        const fs::path home = c.os == OsKind::MacOS ? "/Users/u" : "/home/u";
        const ManifestPlaces places = manifest_places(c.browser, c.os, env_of(c.env), home);
        SCOPED_TRACE(std::string(browser_info(c.browser).name) + " on " + std::to_string(static_cast<int>(c.os)) +
                     (c.env.empty() ? "" : " with " + c.env.begin()->first));
        EXPECT_EQ(places.user_dir, c.user_dir);
        EXPECT_EQ(places.system_dirs, c.system_dirs);
        EXPECT_EQ(places.registry_key, c.registry_key);
        if (!c.user_dir.empty()) {
            EXPECT_EQ(places.user_manifest(), c.user_dir / "io.larkspan.larkspan.json");
        }
    }
}

TEST(BrowserPlaces, SupportedBrowsersAndTheirManifestKinds)
{
    std::vector<std::string> names;
    for (const BrowserInfo& info : supported_browsers()) {
        names.emplace_back(info.name);
        EXPECT_EQ(info.kind, info.browser == Browser::Firefox ? ManifestKind::Firefox : ManifestKind::Chromium);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Chromium", "Google Chrome", "Microsoft Edge", "Brave", "Firefox"}));
}
