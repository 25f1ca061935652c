#include "browser_integration/browser_places.h"

#include "browser_integration/extension_ids.h"
#include "constants/constants.h"
#include "utils/helper.h"

#include <algorithm>
#include <array>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

constexpr std::array<BrowserInfo, 5> BROWSERS = {{
    {Browser::Chromium, "Chromium", ManifestKind::Chromium},
    {Browser::GoogleChrome, "Google Chrome", ManifestKind::Chromium},
    {Browser::MicrosoftEdge, "Microsoft Edge", ManifestKind::Chromium},
    {Browser::Brave, "Brave", ManifestKind::Chromium},
    {Browser::Firefox, "Firefox", ManifestKind::Firefox},
}};

// Each browser's own folders, relative to the roots below.
struct BrowserFolders {
    const char* linux_user;   // under $XDG_CONFIG_HOME (Firefox: under the home)
    const char* linux_system; // absolute
    const char* macos_user;   // under ~/Library/Application Support
    const char* macos_system; // absolute
    const char* windows_key;  // under Software
};

BrowserFolders folders_of(Browser browser)
{
    switch (browser) {
    case Browser::Chromium:
        return {"chromium/NativeMessagingHosts", "/etc/chromium/native-messaging-hosts",
                "Chromium/NativeMessagingHosts", "/Library/Application Support/Chromium/NativeMessagingHosts",
                "Chromium"};
    case Browser::GoogleChrome:
        return {"google-chrome/NativeMessagingHosts", "/etc/opt/chrome/native-messaging-hosts",
                "Google/Chrome/NativeMessagingHosts", "/Library/Google/Chrome/NativeMessagingHosts", "Google\\Chrome"};
    case Browser::MicrosoftEdge:
        return {"microsoft-edge/NativeMessagingHosts", "/etc/opt/edge/native-messaging-hosts",
                "Microsoft Edge/NativeMessagingHosts", "/Library/Microsoft/Edge/NativeMessagingHosts",
                "Microsoft\\Edge"};
    case Browser::Brave:
        return {"BraveSoftware/Brave-Browser/NativeMessagingHosts", "/etc/opt/brave.com/brave/native-messaging-hosts",
                "BraveSoftware/Brave-Browser/NativeMessagingHosts",
                "/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                "BraveSoftware\\Brave-Browser"};
    case Browser::Firefox:
        return {".mozilla/native-messaging-hosts", "/usr/lib/mozilla/native-messaging-hosts",
                "Mozilla/NativeMessagingHosts", "/Library/Application Support/Mozilla/NativeMessagingHosts", "Mozilla"};
    }
    return {};
}

// XDG_CONFIG_HOME counts only when absolute, as the base-directory rules
// have it; anything else counts as unset.
fs::path config_home(const EnvLookup& env, const fs::path& home)
{
    if (const auto value = env("XDG_CONFIG_HOME"); value && !value->empty()) {
        const fs::path path = path_from_utf8(*value);
        if (path.is_absolute()) {
            return path;
        }
    }
    return home / ".config";
}

ManifestPlaces linux_places(Browser browser, const BrowserFolders& folders, const EnvLookup& env, const fs::path& home)
{
    ManifestPlaces places;
    // Firefox keeps its per-user folder in the home whatever XDG says.
    places.user_dir =
        browser == Browser::Firefox ? home / folders.linux_user : config_home(env, home) / folders.linux_user;
    places.system_dirs.emplace_back(folders.linux_system);
    if (browser == Browser::Firefox) {
        // Where 64-bit builds of some distributions look.
        places.system_dirs.emplace_back("/usr/lib64/mozilla/native-messaging-hosts");
    }
    return places;
}

ManifestPlaces windows_places(const BrowserInfo& info, const BrowserFolders& folders, const EnvLookup& env)
{
    ManifestPlaces places;
    if (const auto local = env("LOCALAPPDATA"); local && !local->empty()) {
        // One manifest per kind: the Chromium family shares its file.
        const char* kind = info.kind == ManifestKind::Chromium ? "chromium" : "firefox";
        places.user_dir = path_from_utf8(*local) / std::string(APP_ID) / "NativeMessagingHosts" / kind;
    }
    places.registry_key =
        std::string("Software\\") + folders.windows_key + "\\NativeMessagingHosts\\" + std::string(NATIVE_HOST_NAME);
    return places;
}

} // namespace

std::span<const BrowserInfo> supported_browsers()
{
    return BROWSERS;
}

const BrowserInfo& browser_info(Browser browser)
{
    return *std::find_if(BROWSERS.begin(), BROWSERS.end(),
                         [browser](const BrowserInfo& info) { return info.browser == browser; });
}

ManifestPlaces manifest_places(Browser browser, OsKind os, const EnvLookup& env, const fs::path& home)
{
    const BrowserFolders folders = folders_of(browser);
    switch (os) {
    case OsKind::Windows:
        return windows_places(browser_info(browser), folders, env);
    case OsKind::MacOS: {
        ManifestPlaces places;
        places.user_dir = home / "Library" / "Application Support" / folders.macos_user;
        places.system_dirs.emplace_back(folders.macos_system);
        return places;
    }
    case OsKind::Other:
        break;
    }
    return linux_places(browser, folders, env, home);
}

std::string native_path_text(const fs::path& path)
{
    fs::path preferred = path;
    return path_to_utf8(preferred.make_preferred());
}

} // namespace larkspan
