#include "constants/constants.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace fs = std::filesystem;
using namespace larkspan;

namespace {

EnvLookup env_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(PlatformPaths, PerSystemLocations)
{
    const auto linux_paths = compute_platform_paths(OsKind::Other, env_of({}), "/home/u", APP_ID);
    EXPECT_EQ(linux_paths.config_dir, fs::path("/home/u") / ("." + std::string(APP_ID)));
    EXPECT_EQ(linux_paths.tools_dir, linux_paths.config_dir / "bin");
    EXPECT_EQ(linux_paths.downloads_dir, fs::path("/home/u/Downloads"));

    const auto mac = compute_platform_paths(OsKind::MacOS, env_of({}), "/Users/u", APP_ID);
    EXPECT_EQ(mac.config_dir, fs::path("/Users/u/Library/Application Support") / std::string(APP_ID));
    EXPECT_EQ(mac.tools_dir, mac.config_dir / "bin");
    EXPECT_EQ(mac.downloads_dir, fs::path("/Users/u/Downloads"));

    const auto win = compute_platform_paths(OsKind::Windows,
                                            env_of({{"APPDATA", "C:/Users/u/AppData/Roaming"},
                                                    {"LOCALAPPDATA", "C:/Users/u/AppData/Local"},
                                                    {"USERPROFILE", "C:/Users/u"}}),
                                            "/ignored", APP_ID);
    EXPECT_EQ(win.config_dir, fs::path("C:/Users/u/AppData/Roaming") / std::string(APP_ID));
    EXPECT_EQ(win.tools_dir, fs::path("C:/Users/u/AppData/Local") / std::string(APP_ID) / "bin");
    EXPECT_EQ(win.downloads_dir, fs::path("C:/Users/u/Downloads"));
}

TEST(PlatformPaths, WindowsWithoutItsVariablesCannotStart)
{
    for (const char* missing : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) {
        std::map<std::string, std::string> env{{"APPDATA", "a"}, {"LOCALAPPDATA", "b"}, {"USERPROFILE", "c"}};
        env.erase(missing);
        EXPECT_THROW(compute_platform_paths(OsKind::Windows, env_of(env), "/h", APP_ID), MissingEnvironmentError)
            << missing;
    }
}

TEST(Constants, RuntimeValuesPerSystem)
{
    const auto linux_c = make_runtime_constants(OsKind::Other, env_of({{"LANG", "zh_CN.UTF-8"}}), "/home/u");
    EXPECT_FALSE(linux_c.IS_WINDOWS);
    EXPECT_FALSE(linux_c.IS_MACOS);
    EXPECT_EQ(linux_c.FFMPEG_EXECUTABLE, "ffmpeg");
    EXPECT_EQ(linux_c.CONFIG_FILE, linux_c.CONFIG_DIR / "config.json");
    EXPECT_EQ(linux_c.DEFAULT_CONFIG.dump(),
              R"({"download_dir":"/home/u/Downloads","concurrent_tasks":1,"concurrent_segments":3,)"
              R"("max_retries":0,"language":"zh_CN","proxy_mode":"system","proxy_url":"","proxy_user":"",)"
              R"("proxy_password":"","speed_limit_kbps":0,"preferred_quality":"best","preferred_languages":""})");

    const auto win = make_runtime_constants(
        OsKind::Windows, env_of({{"APPDATA", "R"}, {"LOCALAPPDATA", "L"}, {"USERPROFILE", "P"}}), "/h");
    EXPECT_TRUE(win.IS_WINDOWS);
    EXPECT_EQ(win.FFMPEG_EXECUTABLE, "ffmpeg.exe");
    EXPECT_EQ(win.DEFAULT_CONFIG["language"], "en_US");

    const auto mac = make_runtime_constants(OsKind::MacOS, env_of({}), "/Users/u");
    EXPECT_TRUE(mac.IS_MACOS);
    for (const char* key : {"windows", "macos", "linux-x86_64", "linux-arm64"})
        EXPECT_EQ(mac.FFMPEG_DOWNLOAD_URLS.at(key).rfind("https://", 0), 0u) << key;
}

TEST(Constants, SystemNamesAndSources)
{
    EXPECT_EQ(os_from_system_name("Windows"), OsKind::Windows);
    EXPECT_EQ(os_from_system_name("Darwin"), OsKind::MacOS);
    EXPECT_EQ(os_from_system_name("Linux"), OsKind::Other);
    EXPECT_EQ(os_from_system_name("FreeBSD"), OsKind::Other);

    EXPECT_EQ(ffmpeg_source_key(OsKind::Windows, "x86_64"), "windows");
    EXPECT_EQ(ffmpeg_source_key(OsKind::MacOS, "arm64"), "macos");
    EXPECT_EQ(ffmpeg_source_key(OsKind::Other, "x86_64"), "linux-x86_64");
    EXPECT_EQ(ffmpeg_source_key(OsKind::Other, "arm64"), "linux-arm64");
}

TEST(Constants, LanguageDefaultFollowsLang)
{
    EXPECT_EQ(default_language_for(std::string("zh_CN.UTF-8")), "zh_CN");
    EXPECT_EQ(default_language_for(std::string("zh_TW")), "zh_CN");
    EXPECT_EQ(default_language_for(std::string("en_US.UTF-8")), "en_US");
    EXPECT_EQ(default_language_for(std::string("C")), "en_US");
    EXPECT_EQ(default_language_for(std::nullopt), "en_US");
}

TEST(Constants, TempFolderPattern)
{
    const std::regex pattern{std::string(TEMP_DIR_NAME_PATTERN)};
    EXPECT_TRUE(std::regex_match("Larkspan_TMPDIR_0131_140509_AB12", pattern));
    EXPECT_FALSE(std::regex_match("Larkspan_TMPDIR_0131_140509_ab12", pattern));
    EXPECT_FALSE(std::regex_match("Larkspan_TMPDIR_131_140509_AB12", pattern));
    EXPECT_EQ(std::string(UI_FONT_FAMILY_CSS), "\"JetBrains Mono\", \"MiSans\"");
}

TEST(Constants, ResourceRootFromBuildTreeOrInstall)
{
    // The process itself runs from the build tree and must find the catalogues.
    EXPECT_TRUE(fs::exists(consts().RESOURCE_ROOT / "locales" / "zh_CN.json"));

    larkspan::test::TempDir dir;
    const fs::path tmp = dir.path();
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "share/larkspan/locales");
    EXPECT_EQ(find_resource_root(tmp / "bin", "share/larkspan", "/src"), tmp / "share/larkspan");
    EXPECT_EQ(find_resource_root(tmp / "a" / "elsewhere", "share/larkspan", "/src"), fs::path("/src"));
}
