#include "constants/constants.h"
#include "support/temp_dir.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace fs = std::filesystem;
using namespace larkspan;
using larkspan::test::TempDir;
using larkspan::test::write_file;

TEST(Helper, TaskNamesMatchBothPatterns)
{
    const std::regex task{std::string(TASK_NAME_PATTERN)};
    const std::regex temp{std::string(TEMP_DIR_NAME_PATTERN)};
    for (int i = 0; i < 200; ++i) {
        const std::string name = generate_task_name();
        ASSERT_TRUE(std::regex_match(name, task)) << name;
        ASSERT_TRUE(std::regex_match(std::string(TEMP_DIR_PREFIX) + name, temp)) << name;
    }
}

TEST(Helper, SanitizeFilename)
{
    struct Case {
        OsKind os;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {OsKind::Windows, "a<b>:c", "abc"},
        {OsKind::Windows, "a\"/\\|?*b", "ab"},
        {OsKind::Other, "a<b>:c", "a<b>:c"},
        {OsKind::MacOS, "a/b", "ab"},
        {OsKind::Other, std::string("a\0b", 3), "ab"},
        {OsKind::Other, "Movie.MP4", "Movie"},
        {OsKind::Other, "a.mp4.mp4", "a.mp4"},
        {OsKind::Other, ".mp4", ""},
        {OsKind::Other, "  clip  ", "clip"},
        {OsKind::Other, "clip.mp4 ", "clip.mp4"},
        {OsKind::Other, "\u3000视频\u00a0", "视频"},
        {OsKind::Other, "..", ".."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_filename(c.in, c.os), c.out) << c.in;
}

TEST(Helper, FitFileNameCutsWholeCharactersAndKeepsTheSuffix)
{
    const std::string cjk90 = [] {
        std::string s;
        for (int i = 0; i < 90; ++i)
            s += "\u89c6"; // 3 bytes
        return s;
    }();
    struct Case {
        std::string label;
        std::string stem;
        std::string suffix;
        std::size_t max;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"short stays", "clip", ".mp4", 255, "clip.mp4"},
        {"exactly the limit", std::string(251, 'a'), ".mp4", 255, std::string(251, 'a') + ".mp4"},
        {"ASCII cut", std::string(300, 'a'), ".mp4", 255, std::string(251, 'a') + ".mp4"},
        // 251 bytes of room hold 83 three-byte characters; the 84th would be cut.
        {"CJK cut", cjk90, ".mp4", 255, cjk90.substr(0, 249) + ".mp4"},
        {"four-byte character not split", "ab\U0001F600", "", 5, "ab"},
        {"white space at the cut goes", "ab \u00e9", ".x", 5, "ab.x"},
        {"invalid byte is a character",
         "ab\xff\xff"
         "cd",
         "", 4, "ab\xff\xff"},
        {"suffix alone too long", "a", std::string(10, 's'), 4, "ssss"},
    };
    for (const auto& c : cases) {
        const std::string got = fit_file_name(c.stem, c.suffix, c.max);
        EXPECT_EQ(got, c.out) << c.label;
        EXPECT_LE(got.size(), c.max) << c.label;
    }
    // A save name leaves room for a counter, ".mp4" and a subtitle file's suffix.
    const std::string save = fit_save_name(cjk90);
    EXPECT_LE(save.size() + std::string(" (9999).mp4").size(), MAX_FILE_NAME_BYTES);
    EXPECT_LE(save.size() + std::string(" (9999).zh-Hans.2.srt").size(), MAX_FILE_NAME_BYTES);
    EXPECT_EQ(save, cjk90.substr(0, save.size()));
    EXPECT_EQ(save.size() % 3, 0u);
}

TEST(Helper, UniqueFilename)
{
    TempDir dir;
    EXPECT_EQ(get_unique_filename(dir.path(), "clip", "mp4"), "clip.mp4");
    write_file(dir / "clip.mp4", "");
    fs::create_directory(dir / "clip (1).mp4");
    EXPECT_EQ(get_unique_filename(dir.path(), "clip", "mp4"), "clip (2).mp4");
    EXPECT_EQ(get_unique_filename(dir.path(), "clip", ".mp4"), "clip (2).mp4");
    EXPECT_EQ(get_unique_filename(dir.path(), "clip"), "clip");
    // A link pointing nowhere is taken as well: writing through it would land outside.
    fs::create_symlink(dir / "elsewhere" / "x.mp4", dir / "clip (2).mp4");
    EXPECT_EQ(get_unique_filename(dir.path(), "clip", "mp4"), "clip (3).mp4");
}

// One convention for every face: the same bytes read the same in the
// window, its dialogs and the terminal.
TEST(Helper, SizeAndSpeedTexts)
{
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {7'578'868, "7.2 MB"},
        {1073741824ULL * 3, "3.0 GB"},
        {1073741824ULL * 1024 * 1024, "1.0 PB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(format_size(bytes), text) << bytes;
        EXPECT_EQ(format_file_size(static_cast<double>(bytes)), text) << bytes;
    }
    EXPECT_EQ(format_file_size(-3.0), "0 B");

    const std::vector<std::pair<double, std::string>> speeds = {
        {0, "0 B/s"},
        {-5, "0 B/s"},
        {std::nan(""), "0 B/s"},
        {512, "512 B/s"},
        {32'461, "31.7 KB/s"},
        {1048576, "1.0 MB/s"},
        {1048575, "1024.0 KB/s"},
        {10.0 * 1024 * 1024 * 1024, "10.0 GB/s"},
    };
    for (const auto& [bps, text] : speeds) {
        EXPECT_EQ(format_speed(bps), text) << bps;
        EXPECT_EQ(format_download_speed_formatted(bps), text) << bps;
    }
}

TEST(Helper, FreeSpaceIsASizeText)
{
    TempDir dir;
    EXPECT_TRUE(std::regex_match(get_disk_free_space(dir.path()), std::regex(R"(\d+ B|\d+\.\d [KMGTP]B)")));
}

TEST(Helper, Utf8Paths)
{
    const std::string name = "视频 clip";
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

TEST(Helper, AddressWithoutSchemeGetsHttp)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1:8080/live/index.m3u8", "http://127.0.0.1:8080/live/index.m3u8"},
        {"localhost:8080/a.m3u8", "http://localhost:8080/a.m3u8"},
        {"cdn.test/v/index.m3u8", "http://cdn.test/v/index.m3u8"},
        {"//cdn.test/a.m3u8", "http://cdn.test/a.m3u8"},
        {"[::1]:8080/a.m3u8", "http://[::1]:8080/a.m3u8"},
        {"https://cdn.test/a.m3u8", "https://cdn.test/a.m3u8"},
        {"HTTP://cdn.test/a.m3u8", "HTTP://cdn.test/a.m3u8"},
        {"svn+ssh://h/x", "svn+ssh://h/x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(with_default_scheme(in), out) << in;
    // What the segment addresses then resolve against.
    EXPECT_EQ(join_url(with_default_scheme("127.0.0.1:8080/live/index.m3u8"), "seg_1.ts"),
              "http://127.0.0.1:8080/live/seg_1.ts");
}
