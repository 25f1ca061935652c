#include "task_store/folder_lock.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan {
namespace {

TEST(FolderLock, AFolderIsHeldWhileItsClaimLivesAndFreeAfterItsHolderDied)
{
    test::TempDir dir;
    const auto folder = dir / ".larkspan-partial/0104_083000_AAAA";
    EXPECT_FALSE(FolderLock::held_by_another(folder)); // no folder, no claim

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FolderLock lock(folder);
        const char held = lock.held() ? '1' : '0';
        (void)!write(ready[1], &held, 1);
        pause();
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, '1');
    EXPECT_TRUE(FolderLock::held_by_another(folder));
    {
        FolderLock second(folder);
        EXPECT_FALSE(second.held());
    }
    EXPECT_TRUE(FolderLock::held_by_another(folder)); // a refused claim leaves the holder's lock

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(FolderLock::held_by_another(folder));
    FolderLock taken_over(folder);
    EXPECT_TRUE(taken_over.held());
    EXPECT_FALSE(FolderLock::held_by_another(folder)); // our own claim
    taken_over.release();
    EXPECT_FALSE(std::filesystem::exists(folder / FolderLock::LOCK_FILE_NAME));
    close(ready[0]);
    close(ready[1]);
}

} // namespace
} // namespace larkspan
