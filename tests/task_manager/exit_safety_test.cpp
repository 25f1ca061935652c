// The process may end while task threads still run: worker, segment and
// keep-alive threads are detached and touch nothing that exit destroys.
#include "engine_fixture.h"
#include "hls_site.h"

#include "constants/constants.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace larkspan::test {
namespace {

using ExitSafety = EngineTest;

TEST_F(ExitSafety, ProcessEndsCleanlyWhileATaskDownloads)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer refuses threads in a forked child";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* site = new HlsSite; // left alive: exit never waits for it
            site->add("/v/index.m3u8",
                      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\na.ts\n#EXTINF:1.0,\nb.ts\n#EXT-X-ENDLIST\n");
            site->hold_segments();
            site->start();
            // The process-wide manager looks for FFmpeg in the tools folder
            // (inside this test's HOME): never let it download one.
            std::filesystem::create_directories(consts().TOOLS_DIR);
            std::error_code exists;
            std::filesystem::create_symlink(system_ffmpeg(), consts().TOOLS_DIR / consts().FFMPEG_EXECUTABLE, exists);
            DownloadTaskManager& manager = create_task_manager();
            EXPECT_EQ(&manager, &task_manager());
            const std::string name = manager.create_task(site->url("/v/index.m3u8"), "clip", site->url("/"));
            manager.start_task(name);
            for (int i = 0; i < 3000 && site->segment_requests() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::exit(site->segment_requests() > 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace larkspan::test
