// Every text that the windows and start-up show comes from both catalogues:
// a key missing from one would show its bare name in that language. The
// keys are read from the sources (every way they name one), so a new text
// cannot slip past.
#include "constants/constants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keys named in the interface's and start-up's sources.
std::set<std::string> keys_used_by_the_interface()
{
    const fs::path src = fs::path(LARKSPAN_TEST_SOURCE_DIR).parent_path() / "src";
    // tr_text("k"), i18n()("k"), labelled("k"), a menu's add("k") or entry("k"), a
    // question's {"k", QMessageBox::…}, and keys returned by name.
    const std::regex named(R"re((?:tr_text|i18n\(\)|labelled|add|entry)\(\s*"([a-z][a-z0-9_]*)")re"
                           R"re(|\{\s*"([a-z][a-z0-9_]*)",\s*QMessageBox::)re"
                           R"re(|return "([a-z][a-z0-9_]*)";)re");
    std::set<std::string> keys;
    for (const char* dir : {"ui", "app"}) {
        for (const auto& entry : fs::directory_iterator(src / dir)) {
            if (entry.path().extension() != ".cpp") {
                continue;
            }
            const std::string text = read_all(entry.path());
            for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
                for (std::size_t group = 1; group < it->size(); ++group) {
                    if ((*it)[group].matched) {
                        keys.insert((*it)[group]);
                    }
                }
            }
        }
    }
    return keys;
}

nlohmann::json catalogue(const char* code)
{
    std::ifstream in(larkspan::consts().RESOURCE_ROOT / "locales" / (std::string(code) + ".json"));
    return nlohmann::json::parse(in);
}

TEST(CatalogueCoverage, EveryKeyTheInterfaceShowsIsInBothCatalogues)
{
    const auto keys = keys_used_by_the_interface();
    // The reader works: it finds texts of every kind.
    for (const char* sample : {"confirm_cancel", "stop_recording", "keep_downloading", "download_dir_not_writable",
                               "ffmpeg_missing_install_package", "label_separator", "opener_ended", "quit", "resume"}) {
        EXPECT_TRUE(keys.count(sample)) << sample;
    }
    for (const char* code : {"zh_CN", "en_US"}) {
        const auto texts = catalogue(code);
        for (const auto& key : keys) {
            ASSERT_TRUE(texts.contains(key)) << code << " lacks " << key;
            EXPECT_FALSE(texts[key].get<std::string>().empty()) << code << " " << key;
        }
    }
}

// Chinese labels take the full-width colon: "下载速度：", never "下载速度:"
// (a colon between two characters, as in the time format "时:分", is typed).
TEST(CatalogueCoverage, ChineseTextsOfTheInterfaceUseFullWidthColons)
{
    const auto texts = catalogue("zh_CN");
    const std::regex half_width_after_chinese(
        R"((\xE3[\x80-\xBF][\x80-\xBF]|[\xE4-\xE9][\x80-\xBF][\x80-\xBF]) ?:( |\{|$))");
    ASSERT_TRUE(std::regex_search(std::string("下载速度: 1 MB/s"), half_width_after_chinese));
    ASSERT_FALSE(std::regex_search(std::string("下载速度：1 MB/s"), half_width_after_chinese));
    for (const auto& key : keys_used_by_the_interface()) {
        if (!texts.contains(key)) {
            continue; // reported above
        }
        const std::string text = texts[key].get<std::string>();
        EXPECT_FALSE(std::regex_search(text, half_width_after_chinese)) << key << ": " << text;
    }
}

} // namespace
