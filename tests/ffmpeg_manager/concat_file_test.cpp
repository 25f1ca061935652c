/*
 * Pins down the text of the concat list and its way to disk and back. concat_file_text is compared
 * as a plain string for quoting, line endings and relative paths. generate_concat_file is checked
 * through the file it writes, both with given paths and with the folder scan that replaces an
 * empty list, and read_concat_file must return the very paths that were written.
 */
#include "ffmpeg_manager/concat_file.h"

#include "support/temp_dir.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using larkspan::OsKind;
using larkspan::test::read_file;
using larkspan::test::TempDir;
using larkspan::test::write_file;

TEST(ConcatFile, ListsGivenPathsInOrderEvenWhenMissing)
{
    TempDir dir;
    write_file(dir / "a.ts", "a");
    write_file(dir / "c.ts", "c");
    const fs::path list = dir / "concat.txt";
    write_file(list, "old content that must go\n");

    // b.ts is not on disk but must still be listed. Dropping it silently would hide a gap in the
    // video from the merge, which fails on a missing segment.
    larkspan::generate_concat_file(dir.path(), list, {dir / "a.ts", dir / "b.ts", dir / "c.ts"}, OsKind::Other);

    const std::string d = dir.path().string();
    EXPECT_EQ(read_file(list), "file '" + d + "/a.ts'\nfile '" + d + "/b.ts'\nfile '" + d + "/c.ts'\n");
}

TEST(ConcatFile, QuotesAndLineEndings)
{
    struct Case {
        std::string path;
        OsKind os;
        std::string expected;
    };
    // Inside single quotes nothing can be escaped, so each quote closes the string, adds \' and
    // opens it again: o'neil becomes o'\''neil. For the same reason a backslash stays as it is.
    // Windows differs only in ending the line with CRLF.
    const Case cases[] = {
        {"/home/o'neil/seg.ts", OsKind::Other, "file '/home/o'\\''neil/seg.ts'\n"},
        {"/a/it's 'quoted'.ts", OsKind::MacOS, "file '/a/it'\\''s '\\''quoted'\\''.ts'\n"},
        {"/视频 下载/片段 1.ts", OsKind::Other, "file '/视频 下载/片段 1.ts'\n"},
        {"/back\\slash.ts", OsKind::Other, "file '/back\\slash.ts'\n"},
        {"/x/seg.ts", OsKind::Windows, "file '/x/seg.ts'\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(larkspan::concat_file_text({larkspan::path_from_utf8(c.path)}, c.os), c.expected) << c.path;
}

TEST(ConcatFile, RelativePathsBecomeAbsoluteWithoutResolving)
{
    // "sub/.." has to stay in the text: if "sub" is a link, dropping the pair would name another
    // file.
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(larkspan::concat_file_text({"sub/../link/seg.ts"}, OsKind::Other),
              "file '" + cwd + "/sub/../link/seg.ts'\n");
}

TEST(ConcatFile, FallsBackToSortedSegmentFilesOfTheFolder)
{
    TempDir dir;
    // Created out of order to show the sorting. The last four names must be left out: one lacks
    // the .ts ending, and the others do not start with "segment_".
    for (const char* name : {"segment_0002.ts", "segment_0000.ts", "segment_0001.ts", "segment_noext", "other.ts",
                             "concat.txt", "xsegment_0003.ts"})
        write_file(dir / name, "x");
    const fs::path list = dir / "concat.txt";

    larkspan::generate_concat_file(dir.path(), list, {}, OsKind::Other);

    const std::string d = dir.path().string();
    EXPECT_EQ(read_file(list),
              "file '" + d + "/segment_0000.ts'\nfile '" + d + "/segment_0001.ts'\nfile '" + d + "/segment_0002.ts'\n");
}

TEST(ConcatFile, EmptyFolderGivesEmptyFileWithoutBom)
{
    TempDir dir;
    const fs::path list = dir / "concat.txt";
    larkspan::generate_concat_file(dir.path(), list);
    ASSERT_TRUE(fs::exists(list));
    EXPECT_EQ(fs::file_size(list), 0u);
}

TEST(ConcatFile, UnwritableListFileThrows)
{
    // The parent folder "missing" is not created on the way; the failed write is reported by
    // throwing.
    TempDir dir;
    EXPECT_THROW(larkspan::generate_concat_file(dir.path(), dir / "missing" / "concat.txt", {dir / "a.ts"}),
                 std::runtime_error);
}

TEST(ConcatFile, ReadsBackWhatItWrites)
{
    TempDir dir;
    // Quotes side by side and a backslash are the hard cases for the reader. The Windows round
    // adds CRLF endings, whose CR must not end up in the path.
    const std::vector<fs::path> paths = {larkspan::path_from_utf8("/home/o'neil/片段 1.ts"), "/a/''b\\c.ts",
                                         "/plain.ts"};
    for (OsKind os : {OsKind::Other, OsKind::Windows}) {
        larkspan::generate_concat_file(dir.path(), dir / "concat.txt", paths, os);
        EXPECT_EQ(larkspan::read_concat_file(dir / "concat.txt"), paths);
    }
}
