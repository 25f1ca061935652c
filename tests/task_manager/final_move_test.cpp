#include "task_manager/final_move.h"

#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace larkspan;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

std::string video_bytes()
{
    std::mt19937 random(7);
    std::string bytes(3 << 20, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Every folder on a file system of its own: a rename between two folders
// fails as it does between file systems.
void rename_within_folders(const fs::path& from, const fs::path& to)
{
    if (from.parent_path() != to.parent_path())
        throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::cross_device_link));
    fs::rename(from, to);
}

class FinalMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(merged, video);
        write_file(output, ""); // the name's claim
    }

    TempDir dir;
    const std::string video = video_bytes();
    const fs::path merged = dir / "Larkspan_TMPDIR_x/merged.mp4";
    const fs::path output = dir / "downloads/clip.mp4";
    const fs::path keep_dir = dir / "kept";
};

TEST_F(FinalMoveTest, ACopyThatFailsMidwayKeepsTheCompleteVideo)
{
    FinalMoveSteps steps;
    steps.rename = rename_within_folders;
    steps.copy = [](const fs::path& from, const fs::path& to) {
        write_file(to, read_file(from).substr(0, 892928));
        throw fs::filesystem_error("cannot copy file", from, to, std::error_code(EIO, std::generic_category()));
    };
    for (const char* kept_name : {"clip.mp4", "clip (1).mp4"}) {
        SCOPED_TRACE(kept_name);
        try {
            move_into_place(merged, output, keep_dir, steps);
            ADD_FAILURE() << "no failure";
        } catch (const FinalMoveError& e) {
            EXPECT_EQ(e.kept(), keep_dir / kept_name);
            const std::string text = e.what();
            EXPECT_NE(text.find(path_to_utf8(output)), std::string::npos) << text;
            EXPECT_NE(text.find(path_to_utf8(keep_dir / kept_name)), std::string::npos) << text;
            EXPECT_NE(text.find(i18n()("system_error_io")), std::string::npos) << text;
            EXPECT_EQ(text.find("Input/output"), std::string::npos) << text;
        }
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(dir / "downloads/.clip.mp4.part"));
        EXPECT_FALSE(fs::exists(merged));
        EXPECT_EQ(read_file(keep_dir / kept_name), video);
        write_file(merged, video); // the next run's video
    }
}

// Where the output cannot be written at all, the video is kept under a name
// that can be, and what the failure names as kept is there.
TEST_F(FinalMoveTest, AnOutputThatCannotBeWrittenKeepsTheVideoWhereTheTextSays)
{
    const std::string long_stem(300, 'n');
    struct Case {
        std::string label;
        fs::path output;
        fs::path keep_dir;
        fs::path expected_kept;
    };
    write_file(dir / "not_a_folder", "");
    const std::vector<Case> cases = {
        {"name too long: kept shortened", dir / "downloads" / (long_stem + ".mp4"), keep_dir,
         keep_dir / (std::string(MAX_FILE_NAME_BYTES - SAVE_NAME_SUFFIX_ROOM, 'n') + ".mp4")},
        {"no folder to keep in: stays in place", dir / "downloads" / (long_stem + ".mp4"), dir / "not_a_folder",
         merged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            move_into_place(merged, c.output, c.keep_dir);
            ADD_FAILURE() << "no failure";
        } catch (const FinalMoveError& e) {
            EXPECT_EQ(e.kept(), c.expected_kept);
            EXPECT_NE(std::string(e.what()).find(path_to_utf8(c.expected_kept)), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(c.expected_kept), video);
        if (c.expected_kept != merged) {
            fs::rename(c.expected_kept, merged);
        }
    }
}

TEST_F(FinalMoveTest, ACopyThatSucceedsGivesTheWholeOutput)
{
    FinalMoveSteps steps;
    steps.rename = rename_within_folders;
    move_into_place(merged, output, keep_dir, steps);
    EXPECT_EQ(read_file(output), video);
    EXPECT_FALSE(fs::exists(merged));
    EXPECT_FALSE(fs::exists(dir / "downloads/.clip.mp4.part"));
    EXPECT_FALSE(fs::exists(keep_dir));

    // Within one file system: a rename.
    write_file(merged, video);
    const fs::path second = dir / "downloads/clip (1).mp4";
    move_into_place(merged, second, keep_dir);
    EXPECT_EQ(read_file(second), video);
    EXPECT_FALSE(fs::exists(merged));
}

// The real thing where the machine has a second file system at hand.
TEST_F(FinalMoveTest, MovesAcrossRealFileSystems)
{
    struct stat shm {};
    struct stat tmp {};
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system";
    TempDir other_dir;
    const fs::path far = fs::path("/dev/shm") / other_dir.path().filename() / "clip.mp4";
    fs::create_directories(far.parent_path());
    move_into_place(merged, far, keep_dir);
    EXPECT_EQ(read_file(far), video);
    EXPECT_FALSE(fs::exists(merged));
    fs::remove_all(far.parent_path());
}

} // namespace
