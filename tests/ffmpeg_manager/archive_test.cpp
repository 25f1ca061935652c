/*
 * Tests the digest and extraction helpers at two levels. The digest, member path and link target
 * rules are checked by direct calls over small tables of cases. The Extraction suite goes through
 * the disk instead: write_archive builds an archive in a temporary folder, extract_archive unpacks
 * it into `out`, and the test looks at what was created there or beside it. That suite runs once
 * for each ArchiveKind, so both formats must keep the same rules.
 */
#include "archive_builder.h"
#include "ffmpeg_manager/archive_digest.h"
#include "ffmpeg_manager/archive_extractor.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace larkspan::test;

TEST(ArchiveDigest, Sha256OfFile)
{
    TempDir dir;
    write_file(dir / "abc", "abc");
    EXPECT_EQ(larkspan::sha256_file_hex(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(larkspan::sha256_file_hex(dir / "missing"), std::runtime_error);
}

TEST(ArchiveDigest, FindsThePublishedDigest)
{
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string upper(64, 'C');
    struct Case {
        std::string text;
        std::string archive;
        std::optional<std::string> expected;
    };
    // A digest listed beside the wanted name wins, wherever it stands in the list. A lone digest
    // is taken even under another name, but two digests without a matching name give nullopt, as
    // there is no way to choose. 63 hex digits are one short of a SHA-256 and do not count.
    const Case cases[] = {
        {a + "\n", "x.zip", a},                                         // bare digest
        {"  " + upper + "  \r\n", "x.zip", std::string(64, 'c')},       // blanks, CRLF, upper case
        {a + "  other.tar.xz\n" + b + "  x.tar.xz\n", "x.tar.xz", b},   // sha256sum list
        {a + " *other.zip\n" + b + " *x.zip\n", "x.zip", b},            // binary marker
        {a + "  renamed.zip\n", "x.zip", a},                            // the only digest
        {a + "  one.zip\n" + b + "  two.zip\n", "x.zip", std::nullopt}, // several, none named
        {"<html>not found</html>", "x.zip", std::nullopt},
        {std::string(63, 'a') + "\n", "x.zip", std::nullopt},
        {"", "x.zip", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(larkspan::find_published_sha256(c.text, c.archive), c.expected) << c.text;
}

TEST(ArchiveExtractor, MemberPathRules)
{
    // Only a whole component equal to ".." counts as climbing, so "a..b" and "..a" are ordinary
    // names.
    for (const char* ok : {"ffmpeg", "a/b/ffmpeg", "./a/ffmpeg", "dir/", "a..b/c", "..a"})
        EXPECT_TRUE(larkspan::is_safe_member_path(ok)) << ok;
    // "a/.." would end up at the root and not above it, yet it is refused: the rule looks at
    // components, not at the resolved place. Drive letters and backslashes are refused on every
    // system.
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "C:/x", "a\\..\\..\\x", "\\x"})
        EXPECT_FALSE(larkspan::is_safe_member_path(bad)) << bad;
}

TEST(ArchiveExtractor, LinkTargetRules)
{
    struct Case {
        const char* member;
        const char* target;
        bool safe;
    };
    // Targets are judged from the folder that holds the link. "a/b/link" lies two folders deep, so
    // "../../x" just reaches the root and passes, while a third ".." leaves it.
    const Case cases[] = {
        {"bin/ffmpeg", "ffmpeg-7", true},
        {"a/b/link", "../../x", true},
        {"a/b/link", "../../../x", false},
        {"link", "../x", false},
        {"link", "/usr/bin/ffmpeg", false},
        {"a/link", "sub/../../x", false}, // ".." after a name: "sub" may itself be a link
        {"a/link", "./../x", true},
        {"link", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(larkspan::is_safe_link_target(c.member, c.target), c.safe) << c.member << " -> " << c.target;
}

class Extraction : public ::testing::TestWithParam<ArchiveKind> {
protected:
    TempDir dir;
    // Both paths are built from `dir`, so `dir` has to be declared first.
    fs::path archive = dir / "archive.bin";
    fs::path out = dir / "out";
    void SetUp() override { fs::create_directories(out); }
};

TEST_P(Extraction, KeepsRelativePathsAndModes)
{
    write_archive(archive, GetParam(),
                  {dir_member("pkg/"), file_member("pkg/bin/ffmpeg", "#!/bin/sh\n", 0755),
                   file_member("pkg/README.txt", "hello"), link_member("pkg/bin/ff", "ffmpeg")});
    larkspan::extract_archive(archive, out);
    EXPECT_EQ(read_file(out / "pkg/README.txt"), "hello");
    const auto perms = fs::status(out / "pkg/bin/ffmpeg").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(out / "pkg/bin/ff"));
}

TEST_P(Extraction, RefusesMembersLeadingOutside)
{
    // Each escape that writes a file aims at escaped.txt beside `out`, which the loop looks for.
    // The fourth case goes through a link: "link" points one level up, so "link/escaped.txt" would
    // land there too. The last case is a link alone, with an absolute target.
    const std::vector<std::vector<ArchiveMember>> hostile = {
        {file_member("ok.txt", "x"), file_member("../escaped.txt", "evil")},
        {file_member("a/../../escaped.txt", "evil")},
        {file_member((dir / "escaped.txt").string(), "evil")},
        {link_member("link", "../"), file_member("link/escaped.txt", "evil")},
        {link_member("dirlink", dir.path().string())},
    };
    for (const auto& members : hostile) {
        write_archive(archive, GetParam(), members);
        EXPECT_THROW(larkspan::extract_archive(archive, out), larkspan::ArchiveError) << members.back().name;
        EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    }
}

// The lambda supplies the test name suffix. GoogleTest accepts only letters, digits and
// underscores there, hence "tarxz" without a dot.
INSTANTIATE_TEST_SUITE_P(ZipAndTarXz, Extraction, ::testing::Values(ArchiveKind::Zip, ArchiveKind::TarXz),
                         [](const auto& info) { return info.param == ArchiveKind::Zip ? "zip" : "tarxz"; });

TEST(ArchiveExtractor, NotAnArchiveThrows)
{
    TempDir dir;
    write_file(dir / "ffmpeg.zip", "<html>this is not an archive</html>");
    EXPECT_THROW(larkspan::extract_archive(dir / "ffmpeg.zip", dir.path()), larkspan::ArchiveError);
}
