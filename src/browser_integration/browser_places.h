#pragma once
// The browsers that can run the extension, and where each one looks for host
// manifests on each system. Pure: the system, the environment and the home
// folder are given, so every system's rules are testable anywhere.
#include "browser_integration/host_manifest.h"
#include "constants/platform.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

enum class Browser { Chromium, GoogleChrome, MicrosoftEdge, Brave, Firefox };

struct BrowserInfo {
    Browser browser;
    std::string_view name; // as the browser calls itself
    ManifestKind kind;
};

// In the order the settings list them.
std::span<const BrowserInfo> supported_browsers();
const BrowserInfo& browser_info(Browser browser);

// Where one browser finds our host manifest, in the order it looks.
struct ManifestPlaces {
    // The folder of this user's manifest. On Windows the browser learns the
    // file from the registry, and the file lives in our own per-user folder.
    std::filesystem::path user_dir;
    // Folders for all users (Linux, macOS); none on Windows.
    std::vector<std::filesystem::path> system_dirs;
    // Windows: the key, under HKEY_CURRENT_USER for this user and under
    // HKEY_LOCAL_MACHINE for all, whose default value is the manifest's path.
    // Empty elsewhere.
    std::string registry_key;

    std::filesystem::path user_manifest() const { return user_dir / host_manifest_file_name(); }
};

// An empty user_dir when the environment names no place for it (Windows
// without LOCALAPPDATA).
ManifestPlaces manifest_places(Browser browser, OsKind os, const EnvLookup& env, const std::filesystem::path& home);

// A path as this system writes it (backslashes on Windows), in UTF-8.
std::string native_path_text(const std::filesystem::path& path);

} // namespace larkspan
