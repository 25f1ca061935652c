/*
 * Builds the process's table of per-user folders, FFmpeg archive addresses and default settings
 * from an OS kind, an environment lookup and a home folder. make_runtime_constants() still asks
 * for the running executable's folder by itself, to find the resources. consts() feeds it the real
 * system once and gives each caller the same object.
 */
#include "constants/constants.h"

#include "constants/ffmpeg_sources.h"

namespace fs = std::filesystem;

#ifndef LARKSPAN_SOURCE_ROOT
#define LARKSPAN_SOURCE_ROOT ""
#endif
#ifndef LARKSPAN_DATA_DIR
// Joined to the parent of the executable's folder: a binary in /usr/bin looks in
// /usr/share/larkspan.
#define LARKSPAN_DATA_DIR "share/larkspan"
#endif

namespace larkspan {

RuntimeConstants make_runtime_constants(OsKind os, const EnvLookup& env, const fs::path& home)
{
    RuntimeConstants c;
    c.OS = os;
    c.IS_WINDOWS = os == OsKind::Windows;
    c.IS_MACOS = os == OsKind::MacOS;
    const PlatformPaths paths = compute_platform_paths(os, env, home, APP_ID);
    c.CONFIG_DIR = paths.config_dir;
    c.TOOLS_DIR = paths.tools_dir;
    c.DOWNLOADS_DIR = paths.downloads_dir;
    c.CONFIG_FILE = c.CONFIG_DIR / "config.json";
    c.FFMPEG_EXECUTABLE = c.IS_WINDOWS ? "ffmpeg.exe" : "ffmpeg";
    c.FFMPEG_DOWNLOAD_URLS = ffmpeg_archive_urls();

    // u8string() yields char8_t text, which std::string does not take directly; copying it unit by
    // unit keeps the path UTF-8 in the JSON.
    const auto downloads = c.DOWNLOADS_DIR.u8string();
    c.DEFAULT_CONFIG = nlohmann::ordered_json::object();
    c.DEFAULT_CONFIG["download_dir"] = std::string(downloads.begin(), downloads.end());
    c.DEFAULT_CONFIG["concurrent_tasks"] = 1;
    c.DEFAULT_CONFIG["concurrent_segments"] = 3;
    c.DEFAULT_CONFIG["max_retries"] = 0;
    c.DEFAULT_CONFIG["language"] = default_language_for(env("LANG"));
    c.DEFAULT_CONFIG["proxy_mode"] = "system";
    c.DEFAULT_CONFIG["proxy_url"] = "";
    c.DEFAULT_CONFIG["proxy_user"] = "";
    c.DEFAULT_CONFIG["proxy_password"] = "";
    c.DEFAULT_CONFIG["speed_limit_kbps"] = 0;
    c.DEFAULT_CONFIG["preferred_quality"] = "best";
    c.DEFAULT_CONFIG["preferred_languages"] = "";

    c.RESOURCE_ROOT = find_resource_root(executable_dir(), fs::path(LARKSPAN_DATA_DIR), fs::path(LARKSPAN_SOURCE_ROOT));
    return c;
}

const RuntimeConstants& consts()
{
    // Computed once; never destroyed, so threads alive at exit may still read it.
    static const RuntimeConstants* const values = [] {
        // If this throws, as on Windows without its variables, the static stays unset and the next
        // call tries again.
        const OsKind os = current_os();
        return new RuntimeConstants(make_runtime_constants(os, process_env, home_directory(os, process_env)));
    }();
    return *values;
}

} // namespace larkspan
