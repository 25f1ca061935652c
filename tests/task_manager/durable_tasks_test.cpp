// The store behind the registry: what a record holds (never a secret), what
// comes back after a restart, and the start-up sweep that leaves every
// folder someone owns alone.
#include "engine_fixture.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

class DurableTasks : public EngineTest {
protected:
    std::unique_ptr<DownloadTaskManager> manager(const std::string& owner = "window")
    {
        TaskManagerOptions options;
        options.store = store;
        options.owner = owner;
        return make_manager(missing_ffmpeg(), options);
    }
    static void age(const fs::path& folder, std::chrono::hours by)
    {
        fs::last_write_time(folder, fs::file_time_type::clock::now() - by);
    }

    // A child process that claims `folder` and waits to be killed; 0 when it could not.
    static pid_t hold_in_another_process(const fs::path& folder)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return 0;
        const pid_t holder = fork();
        if (holder == 0) {
            FolderLock lock(folder);
            const char byte = lock.held() ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        const bool held = holder > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
        close(ready[1]);
        return held ? holder : 0;
    }

    std::shared_ptr<TaskStore> store = std::make_shared<TaskStore>(fs::path());
};

TEST_F(DurableTasks, SecretsNeverReachTheStoreAndMissingOnesAreNamedAfterARestart)
{
    TaskOptions options;
    options.request_context = http::make_request_context("Agent/1.0", "session=SECRET-COOKIE", std::nullopt,
                                                         "Authorization: Bearer SECRET-TOKEN\nX-Client: plain-value\n");
    auto first = manager();
    const std::string name =
        first->create_task("http://127.0.0.1:1/v.m3u8", "talk", std::nullopt, std::nullopt, options);
    const StoredTask stored = *store->task(name);
    EXPECT_EQ(stored.options_json.find("SECRET"), std::string::npos) << stored.options_json;
    EXPECT_NE(stored.options_json.find("plain-value"), std::string::npos);
    EXPECT_NE(stored.options_json.find("Agent/1.0"), std::string::npos);

    // Another program's tasks are not listed; this one's come back in order, waiting.
    first->create_task("http://127.0.0.1:1/w.m3u8", "second");
    auto cli = manager("cli");
    cli->create_task("http://127.0.0.1:1/cli.m3u8", "theirs");
    first.reset();
    auto again = manager();
    const auto names = again->restore_tasks(true);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], name);
    const TaskInfo back = *again->get_task(name);
    EXPECT_EQ(back.status, TaskStatus::WAITING);
    EXPECT_EQ(back.save_filename, "talk");
    // No vault answered: the secrets are gone and named; the plain values are back.
    EXPECT_EQ(back.missing_secrets, (std::vector<std::string>{"Authorization", "Cookie"}));
    ASSERT_TRUE(back.request_context);
    EXPECT_EQ(back.request_context->user_agent, "Agent/1.0");
    EXPECT_FALSE(back.request_context->cookie);
    bool named = false;
    for (const std::string& line : back.detail_lines)
        named = named || (line.find("Authorization") != std::string::npos && line.find("Cookie") != std::string::npos);
    EXPECT_TRUE(named);
}

TEST_F(DurableTasks, RestoredStatesFollowWhereTheRunStopped)
{
    struct Case {
        std::string stored;
        bool live;
        bool resume;
        TaskStatus expected;
    };
    const std::vector<Case> cases = {
        {"downloading", false, true, TaskStatus::WAITING}, {"merging", false, true, TaskStatus::WAITING},
        {"parsing", false, false, TaskStatus::PAUSED},     {"paused", false, true, TaskStatus::PAUSED},
        {"waiting", false, false, TaskStatus::WAITING},    {"completed", false, true, TaskStatus::COMPLETED},
        {"failed", false, true, TaskStatus::FAILED},       {"downloading", true, true, TaskStatus::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + (c.live ? " live" : ""));
        auto local = std::make_shared<TaskStore>(fs::path());
        StoredTask task;
        task.task_name = "0104_093000_ABCD";
        task.m3u8_url = "http://127.0.0.1:1/v.m3u8";
        task.save_filename = "clip";
        task.status = c.stored;
        task.live = c.live;
        task.owner = "window";
        task.error_message = c.stored == "failed" ? "HTTP 404" : "";
        local->put_task(task);
        TaskManagerOptions options;
        options.store = local;
        auto m = make_manager(missing_ffmpeg(), options);
        ASSERT_EQ(m->restore_tasks(c.resume).size(), 1u);
        const TaskInfo back = *m->get_task(task.task_name);
        EXPECT_EQ(back.status, c.expected);
        if (c.stored == "failed") {
            EXPECT_EQ(back.error_message, "HTTP 404");
        }
        if (c.live) {
            EXPECT_FALSE(back.error_message.empty()) << "an interrupted recording says so";
        }
        EXPECT_EQ(local->task(task.task_name)->status, std::string(task_status_value(c.expected)));
    }
}

TEST_F(DurableTasks, SweepRemovesOnlyOldFoldersNobodyOwns)
{
    const fs::path partial = DownloadTaskManager::partial_root(downloads.path());
    const fs::path known = partial / "known", kept = partial / "kept", held = partial / "held";
    const fs::path fresh = partial / "fresh", stale = partial / "stale";
    const fs::path legacy = downloads.path() / "Larkspan_TMPDIR_0704_090503_AB12";
    for (const fs::path& dir : {known, kept, held, fresh, stale, legacy})
        write_file(dir / "s.ts", "x");
    write_file(kept / "video.mp4", "x");
    StoredTask other;
    other.task_name = "other";
    other.owner = "cli"; // another program's task is never swept either
    other.status = "paused";
    other.temp_dir = path_to_utf8(known);
    store->put_task(other);
    StoredTask moved = other;
    moved.task_name = "moved";
    moved.status = "failed";
    moved.temp_dir.clear();
    moved.output_file = path_to_utf8(kept / "video.mp4"); // a final move that could not leave the folder
    store->put_task(moved);
    const pid_t holder = hold_in_another_process(held);
    ASSERT_GT(holder, 0);
    for (const fs::path& dir : {known, kept, held, stale, legacy})
        age(dir, std::chrono::hours(48));

    auto m = manager(); // the constructor sweeps
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(fs::exists(known));
    EXPECT_TRUE(fs::exists(kept / "video.mp4"));
    EXPECT_TRUE(fs::exists(held)) << "held by another process";
    EXPECT_TRUE(fs::exists(fresh)) << "younger than a day";
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(legacy));
}

// Two larkspan-dl at once: the second never takes over the first's task.
TEST_F(DurableTasks, ATaskAnotherProcessRunsIsNotBroughtBack)
{
    const fs::path folder = DownloadTaskManager::partial_root(downloads.path()) / "0104_093000_HELD";
    StoredTask task;
    task.task_name = "0104_093000_HELD";
    task.m3u8_url = "http://127.0.0.1:1/v.m3u8";
    task.save_filename = "clip";
    task.status = "downloading";
    task.owner = "cli";
    task.temp_dir = path_to_utf8(folder);
    store->put_task(task);
    const pid_t holder = hold_in_another_process(folder);
    ASSERT_GT(holder, 0);
    auto m = manager("cli");
    EXPECT_TRUE(m->restore_tasks(true).empty());
    EXPECT_EQ(store->task(task.task_name)->status, "downloading") << "its record is the other process's";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    auto later = manager("cli");
    EXPECT_EQ(later->restore_tasks(true).size(), 1u) << "once its holder is gone it is ours to resume";
}

} // namespace
} // namespace larkspan::test
