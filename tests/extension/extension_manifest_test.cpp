// The browser extension's manifest and catalogues against the names that the
// host manifests rely on, and the zip files that the packaging script makes.
#include "browser_integration/extension_ids.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

namespace larkspan::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path SOURCE_ROOT = fs::path(LARKSPAN_TEST_SOURCE_DIR).parent_path();
const fs::path EXTENSION = SOURCE_ROOT / "browser";

json read_json(const fs::path& file)
{
    return json::parse(read_file(file));
}

// Chromium's ID of an extension: the first 128 bits of the SHA-256 of its
// public key, each hex digit written as a letter from 'a' to 'p'.
std::string chromium_id(const std::string& base64_key)
{
    const QByteArray der = QByteArray::fromBase64(QByteArray::fromStdString(base64_key));
    const QByteArray hex = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().left(32);
    std::string id;
    for (const char c : hex) {
        const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
        id += static_cast<char>('a' + digit);
    }
    return id;
}

std::set<std::string> keys_of(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

// Every text key that the manifest, the popup and its script name.
std::set<std::string> used_text_keys()
{
    std::set<std::string> keys;
    const std::pair<fs::path, std::regex> uses[] = {
        {EXTENSION / "manifest.json", std::regex(R"(__MSG_([A-Za-z0-9_]+)__)")},
        {EXTENSION / "popup.html", std::regex(R"re(data-i18n="([A-Za-z0-9_]+)")re")},
        {EXTENSION / "popup.js", std::regex(R"re(text\("([A-Za-z0-9_]+)")re")},
    };
    for (const auto& [file, pattern] : uses) {
        const std::string text = read_file(file);
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
            keys.insert((*it)[1].str());
        }
    }
    return keys;
}

int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(ExtensionManifestTest, NamesVersionAndFilesMatchTheHostsAndTheProgram)
{
    const json manifest = read_json(EXTENSION / "manifest.json");
    EXPECT_EQ(manifest["manifest_version"], 3);
    EXPECT_EQ(manifest["version"], LARKSPAN_VERSION);
    EXPECT_EQ(chromium_id(manifest["key"].get<std::string>()), CHROMIUM_EXTENSION_ID);
    const json& gecko = manifest["browser_specific_settings"]["gecko"];
    EXPECT_EQ(gecko["id"], FIREFOX_EXTENSION_ID);
    EXPECT_EQ(gecko["strict_min_version"], "128.0");
    for (const char* permission : {"nativeMessaging", "cookies", "webRequest", "webNavigation", "storage", "tabs"}) {
        EXPECT_NE(std::find(manifest["permissions"].begin(), manifest["permissions"].end(), permission),
                  manifest["permissions"].end())
            << permission;
    }
    EXPECT_EQ(manifest["host_permissions"], json::array({"<all_urls>"}));

    // Both browsers' background entries, and every file the manifest names, exist.
    std::vector<std::string> files = {manifest["background"]["service_worker"], manifest["action"]["default_popup"]};
    for (const auto& script : manifest["background"]["scripts"]) {
        files.push_back(script);
    }
    for (const auto& entry : manifest["content_scripts"]) {
        for (const auto& script : entry["js"]) {
            files.push_back(script);
        }
        EXPECT_EQ(entry["all_frames"], true);
        EXPECT_EQ(entry["run_at"], "document_start");
    }
    for (const auto& [size, icon] : manifest["icons"].items()) {
        files.push_back(icon);
    }
    for (const std::string& file : files) {
        EXPECT_TRUE(fs::is_regular_file(EXTENSION / file)) << file;
    }
    EXPECT_EQ(manifest["background"]["scripts"].back(), manifest["background"]["service_worker"]);
}

TEST(ExtensionManifestTest, BothCataloguesHoldEveryTextThatIsUsed)
{
    const json en = read_json(EXTENSION / "_locales/en/messages.json");
    const json zh = read_json(EXTENSION / "_locales/zh_CN/messages.json");
    EXPECT_EQ(keys_of(en), keys_of(zh));
    for (const std::string& key : used_text_keys()) {
        for (const json* catalogue : {&en, &zh}) {
            ASSERT_TRUE(catalogue->contains(key)) << key;
            EXPECT_FALSE((*catalogue)[key]["message"].get<std::string>().empty()) << key;
            EXPECT_EQ(keys_of((*catalogue)[key].value("placeholders", json::object())),
                      keys_of(en[key].value("placeholders", json::object())))
                << key;
        }
    }
    EXPECT_EQ(en["download_button"]["message"], "Download with Larkspan");
    EXPECT_EQ(zh["download_button"]["message"], "用 Larkspan 下载");
}

TEST(ExtensionManifestTest, PackagingMakesBothZipsAndRefusesAnotherVersion)
{
    TempDir dir("extension-package");
    const fs::path out = dir / "dist";
    ASSERT_EQ(run("bash '" + (SOURCE_ROOT / "scripts/package-extension.sh").string() + "' '" + out.string() + "'"), 0);
    const std::string version = LARKSPAN_VERSION;
    const json source = read_json(EXTENSION / "manifest.json");
    for (const std::string browser : {"chromium", "firefox"}) {
        const fs::path zip = out / ("larkspan-" + browser + "-" + version + ".zip");
        const fs::path unpacked = dir / browser;
        fs::create_directories(unpacked);
        ASSERT_EQ(run("cd '" + unpacked.string() + "' && cmake -E tar xf '" + zip.string() + "'"), 0) << zip;
        EXPECT_TRUE(fs::is_regular_file(unpacked / "lib/playlist.js"));
        EXPECT_TRUE(fs::is_regular_file(unpacked / "_locales/zh_CN/messages.json"));
        EXPECT_FALSE(fs::exists(unpacked / "tests")) << "self-checks stay out of the package";
        EXPECT_FALSE(fs::exists(unpacked / "README.md"));
        json manifest = read_json(unpacked / "manifest.json");
        json expected = source;
        if (browser == "firefox") {
            expected.erase("key");
            expected["background"].erase("service_worker");
        }
        EXPECT_EQ(manifest, expected) << browser;
    }

    // A manifest whose version is not the program's is refused.
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "scripts");
    fs::copy(EXTENSION, tree / "browser", fs::copy_options::recursive);
    fs::copy_file(SOURCE_ROOT / "scripts/package-extension.sh", tree / "scripts/package-extension.sh");
    write_file(tree / "CMakeLists.txt", "project(larkspan VERSION 0.0.9 LANGUAGES CXX)\n");
    EXPECT_NE(run("bash '" + (tree / "scripts/package-extension.sh").string() + "' '" + (dir / "other").string() + "'"),
              0);
    EXPECT_FALSE(fs::exists(dir / "other/larkspan-chromium-0.0.9.zip"));
}

} // namespace
} // namespace larkspan::test
