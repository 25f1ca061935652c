/*
 * Checks a memo file that records which ffmpeg binary has already passed a check, so that a later
 * run can rely on it. remember stores the file's state and passed compares it with the file as it
 * is now; a changed time, a changed size or another path makes the answer false.
 */
#include "cli/ffmpeg_check_memo.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace larkspan::cli {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(FFmpegCheckMemo, OnlyTheSameUnchangedFilePasses)
{
    test::TempDir dir;
    const fs::path ffmpeg = dir.path() / "ffmpeg";
    const fs::path other = dir.path() / "other-ffmpeg";
    write_file(ffmpeg, "binary");
    write_file(other, "binary");
    const FFmpegCheckMemo memo(dir.path() / "tools" / "ffmpeg-check.json");
    EXPECT_FALSE(memo.passed(ffmpeg)); // nothing remembered yet

    memo.remember(ffmpeg);
    EXPECT_TRUE(memo.passed(ffmpeg));
    EXPECT_FALSE(memo.passed(other));
    EXPECT_TRUE(FFmpegCheckMemo(dir.path() / "tools" / "ffmpeg-check.json").passed(ffmpeg)); // a later run

    fs::last_write_time(ffmpeg, fs::last_write_time(ffmpeg) + std::chrono::seconds(5));
    EXPECT_FALSE(memo.passed(ffmpeg)); // replaced in place
    memo.remember(ffmpeg);
    const auto remembered_time = fs::last_write_time(ffmpeg);
    // The new text is longer than "binary", and putting the old time back leaves the size as the
    // one difference to notice.
    write_file(ffmpeg, "a longer binary");
    fs::last_write_time(ffmpeg, remembered_time);
    EXPECT_FALSE(memo.passed(ffmpeg)); // another size, the same time
    fs::remove(ffmpeg);
    EXPECT_FALSE(memo.passed(ffmpeg));
}

TEST(FFmpegCheckMemo, AnUnreadableMemoIsNoPass)
{
    test::TempDir dir;
    const fs::path ffmpeg = dir.path() / "ffmpeg";
    write_file(ffmpeg, "binary");
    const fs::path file = dir.path() / "ffmpeg-check.json";
    // Covers broken JSON, valid JSON that is no object, and an object whose path has the wrong
    // type; each must read as "not passed" without throwing.
    for (const std::string text : {"", "{", "[]", "{\"path\": 1}", "null"}) {
        write_file(file, text);
        EXPECT_FALSE(FFmpegCheckMemo(file).passed(ffmpeg)) << text;
    }
    // Nowhere to write: remembering fails quietly.
    write_file(dir.path() / "blocker", "");
    // "blocker" is a regular file, so no folder of that name can be made for the memo.
    FFmpegCheckMemo(dir.path() / "blocker" / "memo.json").remember(ffmpeg);
    EXPECT_FALSE(FFmpegCheckMemo(dir.path() / "blocker" / "memo.json").passed(ffmpeg));
}

} // namespace
} // namespace larkspan::cli
