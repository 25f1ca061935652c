/*
 * Works out where a system keeps its per-user folders, which language and FFmpeg build suit it,
 * and where the program's resources lie. The OS kind and the environment lookup are arguments, so
 * one system's answer can be had on another; executable_dir() and process_env() read the real
 * machine. home_directory() supplies the home that the macOS and Other folders build on, while the
 * Windows branch reads its own variables.
 */
#include "constants/platform.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace larkspan {

OsKind os_from_system_name(std::string_view system_name)
{
    if (system_name == "Windows")
        return OsKind::Windows;
    if (system_name == "Darwin")
        return OsKind::MacOS;
    return OsKind::Other;
}

std::string_view current_system_name()
{
#if defined(_WIN32)
    return "Windows";
#elif defined(__APPLE__)
    return "Darwin";
#else
    return "Linux";
#endif
}

OsKind current_os()
{
    return os_from_system_name(current_system_name());
}

std::optional<std::string> process_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

fs::path home_directory(OsKind os, const EnvLookup& env)
{
    if (os == OsKind::Windows) {
        if (auto profile = env("USERPROFILE"))
            return fs::path(*profile);
        return {};
    }
    // An empty HOME counts as unset; the password database then decides.
    if (auto home = env("HOME"); home && !home->empty())
        return fs::path(*home);
#if !defined(_WIN32)
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return fs::path(pw->pw_dir);
#endif
    return {};
}

namespace {

fs::path required_env(const EnvLookup& env, const std::string& name)
{
    auto value = env(name);
    // An empty value is refused too: joined with the id it would give a path relative to the
    // working directory.
    if (!value || value->empty())
        throw MissingEnvironmentError("The environment variable " + name +
                                      " is not set; Larkspan cannot locate its per-user folders.");
    return fs::path(*value);
}

} // namespace

PlatformPaths compute_platform_paths(OsKind os, const EnvLookup& env, const fs::path& home, std::string_view app_id)
{
    const std::string id(app_id);
    PlatformPaths paths;
    switch (os) {
    case OsKind::Windows:
        paths.config_dir = required_env(env, "APPDATA") / id;
        paths.tools_dir = required_env(env, "LOCALAPPDATA") / id / "bin";
        paths.downloads_dir = required_env(env, "USERPROFILE") / "Downloads";
        break;
    case OsKind::MacOS:
        paths.config_dir = home / "Library" / "Application Support" / id;
        paths.tools_dir = paths.config_dir / "bin";
        paths.downloads_dir = home / "Downloads";
        break;
    case OsKind::Other:
        // A hidden folder: home /home/u gives /home/u/.io.larkspan.larkspan.
        paths.config_dir = home / ("." + id);
        paths.tools_dir = paths.config_dir / "bin";
        paths.downloads_dir = home / "Downloads";
        break;
    }
    return paths;
}

std::string default_language_for(const std::optional<std::string>& lang)
{
    // rfind from position 0 tests the prefix only, so "zh_TW.UTF-8" also gives zh_CN, while "C"
    // gives en_US.
    if (lang && lang->rfind("zh", 0) == 0)
        return "zh_CN";
    return "en_US";
}

std::string ffmpeg_source_key(OsKind os, std::string_view cpu)
{
    if (os == OsKind::Windows)
        return "windows";
    if (os == OsKind::MacOS)
        return "macos";
    // Linux reports this CPU as aarch64, other systems as arm64. Any other name gets the x86-64
    // build.
    if (cpu == "arm64" || cpu == "aarch64")
        return "linux-arm64";
    return "linux-x86_64";
}

fs::path executable_dir()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
        return {};
    // n excludes the terminator; without the cut, the unused zeros would stay in the path.
    buffer.resize(n);
    return fs::path(buffer).parent_path();
#elif defined(__APPLE__)
    uint32_t size = 0;
    // With size 0 this call only reports the length needed; the second one fills the buffer.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    std::error_code ec;
    // Follows symlinks, so that resources are looked for beside the real binary. c_str() drops the
    // padding zeros.
    auto resolved = fs::canonical(fs::path(buffer.c_str()), ec);
    return ec ? fs::path(buffer.c_str()).parent_path() : resolved.parent_path();
#else
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
#endif
}

fs::path find_resource_root(const fs::path& exe_dir, const fs::path& data_dir_rel, const fs::path& source_root)
{
    auto has_resources = [](const fs::path& root) {
        // The error_code overload does not throw: a folder that cannot be examined counts as one
        // without resources.
        std::error_code ec;
        return !root.empty() && fs::is_directory(root / "locales", ec);
    };
    if (!exe_dir.empty()) {
        // The first match wins: for /opt/x/bin these are /opt/x/share/larkspan, /opt/x/bin and
        // /opt/x/Resources.
        for (const fs::path& candidate :
             {exe_dir.parent_path() / data_dir_rel, exe_dir, exe_dir.parent_path() / "Resources"}) {
            if (has_resources(candidate))
                return candidate;
        }
    }
    // Returned unchecked, so the caller may get a folder without locales.
    return source_root;
}

} // namespace larkspan
