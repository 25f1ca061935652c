#pragma once
// Pure functions behind the per-OS constants, so every system's rules are
// testable on any system.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace larkspan {

enum class OsKind { Windows, MacOS, Other };

// "Windows" -> Windows, "Darwin" -> MacOS, anything else -> Other.
OsKind os_from_system_name(std::string_view system_name);

// The name of the system this binary was built for: "Windows", "Darwin" or "Linux".
std::string_view current_system_name();
OsKind current_os();

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Reads the real process environment.
std::optional<std::string> process_env(const std::string& name);

// The home folder: HOME, else the password database (USERPROFILE on Windows).
std::filesystem::path home_directory(OsKind os, const EnvLookup& env);

struct PlatformPaths {
    std::filesystem::path config_dir;
    std::filesystem::path tools_dir;
    std::filesystem::path downloads_dir;
};

// Raised when the per-user folders cannot be formed (Windows without
// APPDATA, LOCALAPPDATA or USERPROFILE).
class MissingEnvironmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

PlatformPaths compute_platform_paths(OsKind os, const EnvLookup& env, const std::filesystem::path& home,
                                     std::string_view app_id);

// "zh_CN" when LANG begins with "zh", otherwise "en_US" (also when unset).
std::string default_language_for(const std::optional<std::string>& lang);

// Key of FFMPEG_DOWNLOAD_URLS used on this system and CPU.
std::string ffmpeg_source_key(OsKind os, std::string_view cpu);

// Folder of the running executable (empty when it cannot be told).
std::filesystem::path executable_dir();

// The folder holding locales/ and assets/: next to an installed binary
// (../share/larkspan), beside the binary, or the source tree of a build.
std::filesystem::path find_resource_root(const std::filesystem::path& exe_dir,
                                         const std::filesystem::path& data_dir_rel,
                                         const std::filesystem::path& source_root);

} // namespace larkspan
