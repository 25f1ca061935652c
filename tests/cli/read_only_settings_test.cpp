/*
 * Checks that a read-only ConfigManager accepts overrides and answers with them while leaving the
 * disk alone, both when its folder is missing and when a config file already exists there.
 */
#include "config/config_manager.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace larkspan {
namespace {

using Mode = ConfigManager::Mode;

TEST(ReadOnlySettings, OverridesStayInMemory)
{
    test::TempDir dir;
    const ConfigManager::Json defaults = {{"concurrent_segments", 3}, {"download_dir", (dir / "dl").string()}};
    {
        ConfigManager config(dir / "missing", defaults, dir / "fallback", Mode::ReadOnly);
        config.set("concurrent_segments", 7);
        EXPECT_EQ(config.get_concurrent_segments(), 7);
        EXPECT_FALSE(std::filesystem::exists(dir / "missing")); // defaults are not written either
    }
    test::write_file(dir / "cfg" / "config.json", R"({"concurrent_segments": 5, "max_retries": 2})");
    const std::string before = test::read_file(dir / "cfg" / "config.json");
    ConfigManager config(dir / "cfg", defaults, dir / "fallback", Mode::ReadOnly);
    // The file's value is loaded before the overrides come, so read-only mode still reads.
    EXPECT_EQ(config.get_max_retries(), 2);
    config.set_multiple({{"concurrent_segments", 9}, {"proxy_mode", "none"}});
    EXPECT_EQ(config.get_concurrent_segments(), 9);
    // Compares the whole text, so even a rewrite with the same values in another layout would
    // show.
    EXPECT_EQ(test::read_file(dir / "cfg" / "config.json"), before);
    EXPECT_TRUE(config.read_only());
}

} // namespace
} // namespace larkspan
