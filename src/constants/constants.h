#pragma once
// The system's fixed names, per-user locations and sizes. The environment-
// dependent values are computed once, on the first call of consts(), which
// main() makes before anything else.
#include "constants/platform.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace larkspan {

inline constexpr std::string_view APP_ID = "io.larkspan.larkspan";
inline constexpr std::string_view SOCKET_NAME = APP_ID;
inline constexpr std::string_view CUSTOM_PROTOCOL = "larkspan";
inline constexpr std::string_view APP_NAME = "Larkspan";
// The project version, given by the build.
inline constexpr std::string_view APP_VERSION = LARKSPAN_VERSION;

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

inline constexpr std::string_view TASK_NAME_PATTERN = R"(^\d{4}_\d{6}_[A-Z0-9]{4}$)";
inline constexpr std::string_view TEMP_DIR_PREFIX = "Larkspan_TMPDIR_";
inline constexpr std::string_view TEMP_DIR_NAME_PATTERN = R"(^Larkspan_TMPDIR_\d{4}_\d{6}_[A-Z0-9]{4}$)";

inline constexpr int WINDOW_WIDTH = 1000;
inline constexpr int WINDOW_HEIGHT = 760;
inline constexpr std::string_view UI_FONT_FAMILIES[] = {"JetBrains Mono", "MiSans"};
inline constexpr std::string_view UI_FONT_FAMILY_CSS = R"("JetBrains Mono", "MiSans")";

struct RuntimeConstants {
    bool IS_WINDOWS = false;
    bool IS_MACOS = false;
    OsKind OS = OsKind::Other;
    std::filesystem::path CONFIG_DIR;
    std::filesystem::path TOOLS_DIR;
    std::filesystem::path DOWNLOADS_DIR;
    std::filesystem::path CONFIG_FILE;
    std::string FFMPEG_EXECUTABLE;
    // Source archives by key: "windows", "macos", and "linux-x86_64" /
    // "linux-arm64" (static Linux builds; the macOS build cannot run on Linux).
    std::map<std::string, std::string> FFMPEG_DOWNLOAD_URLS;
    nlohmann::ordered_json DEFAULT_CONFIG;
    // Where locales/ and assets/ are found.
    std::filesystem::path RESOURCE_ROOT;
};

// Pure: everything from the system name, an environment and a home folder.
// Throws MissingEnvironmentError on Windows without its three variables.
RuntimeConstants make_runtime_constants(OsKind os, const EnvLookup& env, const std::filesystem::path& home);

// The process-wide values, computed from the real environment on first use.
const RuntimeConstants& consts();

} // namespace larkspan
