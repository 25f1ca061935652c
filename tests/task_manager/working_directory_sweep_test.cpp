// An empty download folder setting names the working directory, and the
// start-up sweep clears leftover task folders there too.
#include "engine_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

class WorkingDirectorySweep : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        previous_ = fs::current_path();
        fs::current_path(downloads.path());
        config_manager().set("download_dir", "");
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        EngineTest::TearDown();
    }

private:
    fs::path previous_;
};

TEST_F(WorkingDirectorySweep, LeftoverFoldersInTheWorkingDirectoryAreRemoved)
{
    write_file(downloads / "Larkspan_TMPDIR_0704_090503_AB12" / "segment_0000.ts", "x");
    write_file(downloads / "clip.mp4", "x");
    auto manager = make_manager(missing_ffmpeg()); // the constructor sweeps
    EXPECT_FALSE(fs::exists(downloads / "Larkspan_TMPDIR_0704_090503_AB12"));
    EXPECT_TRUE(fs::exists(downloads / "clip.mp4"));
}

} // namespace
} // namespace larkspan::test
