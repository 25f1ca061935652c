/*
 * Checks the manager's bookkeeping, mostly without any download: creating, finding, limiting,
 * cancelling, notifying and deleting tasks, and removing temporary folders. Most tasks here are
 * never started, so their addresses are not contacted and their state changes only through the
 * test's own calls. Leftover folders are swept when a manager is constructed, so the sweep tests
 * must prepare the download folder before they call make_manager.
 */
#include "engine_fixture.h"

#include "constants/constants.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

using Registry = EngineTest;

// The save name loses outer spaces and an .mp4 ending in any case, so "  Movie.MP4" becomes
// "Movie". From ".mp4" nothing remains, and the task name takes its place.
TEST_F(Registry, CreateTaskCleansTheNameAndKeepsCreationOrder)
{
    auto manager = make_manager();
    const std::string first = manager->create_task("http://h/a.m3u8", "  Movie.MP4", "https://site/", "https://site/p");
    const std::string second = manager->create_task("http://h/b.m3u8", ".mp4");
    const std::string third = manager->create_task("http://h/c.m3u8", "c");

    EXPECT_TRUE(std::regex_match(first, std::regex(std::string(TASK_NAME_PATTERN))));
    EXPECT_TRUE(log->has_message("创建新任务: " + first));
    const auto task = manager->get_task(first);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->save_filename, "Movie");
    EXPECT_EQ(task->site_referer, "https://site/");
    EXPECT_EQ(task->page_url, "https://site/p");
    EXPECT_EQ(task->status, TaskStatus::WAITING);
    EXPECT_EQ(manager->get_task(second)->save_filename, second); // nothing left: the task name

    const auto all = manager->get_all_tasks();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].task_name, first);
    EXPECT_EQ(all[1].task_name, second);
    EXPECT_EQ(all[2].task_name, third);
    // A name of the right form that was never created gives an empty result.
    EXPECT_FALSE(manager->get_task("0101_000000_ZZZZ"));
}

TEST_F(Registry, TwoStartsInARowNeverPassTheLimit)
{
    // The first task's worker may not have reached PARSING yet when the
    // second start comes: it counts all the same.
    config_manager().set("concurrent_tasks", 1);
    // The first task's playlist is slow to answer, so it is surely still
    // running when the second start comes, however loaded the machine.
    LocalHttpServer server;
    // The delay holds the only slot for at least half a second; the 404 then ends the task without
    // any segments.
    server.server().Get("/a.m3u8", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        response.status = 404;
    });
    server.start();
    auto manager = make_manager(missing_ffmpeg());
    // Repeated because the fault this guards against would depend on thread timing and might not
    // show in a single round.
    for (int round = 0; round < 10; ++round) {
        const std::string first = manager->create_task(server.url("/a.m3u8"), "a");
        // Never contacted as long as the limit holds, since this task stays in the queue.
        const std::string second = manager->create_task("http://127.0.0.1:1/b.m3u8", "b");
        ASSERT_TRUE(manager->start_task(first));
        ASSERT_TRUE(manager->start_task(second));
        EXPECT_FALSE(manager->side_entries(second).thread) << "round " << round;
        EXPECT_EQ(manager->get_task(second)->status, TaskStatus::WAITING);
        // The first task must end before the next round, or its slot would still be taken.
        // Deleting both leaves the registry empty again.
        wait_until_finished(*manager, first);
        manager->delete_task(first);
        manager->delete_task(second);
    }
}

TEST_F(Registry, UnknownNamesAreRefused)
{
    auto manager = make_manager();
    // Each call returns false for a name that is not registered, and starting also leaves a log
    // message.
    EXPECT_FALSE(manager->start_task("0101_000000_ZZZZ"));
    EXPECT_TRUE(log->has_message("任务不存在: 0101_000000_ZZZZ"));
    EXPECT_FALSE(manager->cancel_task("0101_000000_ZZZZ"));
    EXPECT_FALSE(manager->delete_task("0101_000000_ZZZZ"));
}

TEST_F(Registry, CancellingAWaitingTaskNotifiesAndForgetsIt)
{
    auto manager = make_manager();
    const std::string name = manager->create_task("http://h/a.m3u8", "a");
    TaskRecorder recorder;
    manager->register_callback(name, recorder.callback());

    EXPECT_TRUE(manager->cancel_task(name));
    // Exactly one notice, sent although the task is forgotten by the same call. The callback must
    // therefore run before its registration is dropped.
    ASSERT_EQ(recorder.seen().size(), 1u);
    EXPECT_EQ(recorder.seen()[0].status, TaskStatus::CANCELLED);
    EXPECT_FALSE(manager->get_task(name));
    EXPECT_FALSE(manager->side_entries(name).any());
    EXPECT_FALSE(log->has_message("临时文件已清理: ")); // no folder was ever made
    // A second cancel finds no task and is refused, like any unknown name.
    EXPECT_FALSE(manager->cancel_task(name));
}

TEST_F(Registry, AFailingCallbackDoesNotStopTheOthers)
{
    auto manager = make_manager();
    const std::string name = manager->create_task("http://h/a.m3u8", "a");
    TaskRecorder before;
    TaskRecorder after;
    manager->register_callback(name, before.callback());
    // Registered between two recorders, so the test shows that callbacks on either side of the
    // exception still run.
    manager->register_callback(name, [](const TaskInfo&) { throw std::runtime_error("boom"); });
    manager->register_callback(name, after.callback());

    // Called directly, with no worker involved, so the results can be checked as soon as it
    // returns.
    manager->_notify_callbacks(name);
    EXPECT_EQ(before.seen().size(), 1u);
    EXPECT_EQ(after.seen().size(), 1u);
    EXPECT_TRUE(log->has_message("回调执行失败: boom"));

    // Callbacks of unknown or unregistered tasks are never called.
    TaskRecorder orphan;
    // Registering for an unknown name is tolerated, but notifying finds no task to pass on, so the
    // recorder stays empty.
    manager->register_callback("0101_000000_ZZZZ", orphan.callback());
    manager->_notify_callbacks("0101_000000_ZZZZ");
    EXPECT_TRUE(orphan.seen().empty());
}

TEST_F(Registry, DeleteRemovesTheTemporaryFolderAndKeepsTheOutput)
{
    auto manager = make_manager();
    const std::string name = manager->create_task("http://h/a.m3u8", "a");
    const fs::path output = downloads / "a.mp4";
    write_file(output, "video");
    // A folder the worker would have made, set as the pipeline does.
    TaskInfo copy = *manager->get_task(name);
    const fs::path temp = downloads / (std::string(TEMP_DIR_PREFIX) + name);
    write_file(temp / "segment_0000.ts", "x");
    copy.temp_dir = temp;
    manager->_cleanup_task_temp_dir(copy);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(log->has_message("临时文件已清理: " + path_to_utf8(temp)));

    EXPECT_TRUE(manager->delete_task(name));
    EXPECT_FALSE(manager->get_task(name));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(manager->delete_task(name));
}

// A default TaskInfo has an empty temp_dir. If that were taken as the current folder, the marker
// file there would be deleted.
TEST_F(Registry, EmptyTemporaryPathRemovesNothing)
{
    auto manager = make_manager();
    const fs::path cwd_marker = fs::current_path() / "lk-task-cwd-marker";
    write_file(cwd_marker, "x");
    manager->_cleanup_task_temp_dir(TaskInfo{});
    EXPECT_TRUE(fs::exists(cwd_marker));
    fs::remove(cwd_marker);
}

TEST_F(Registry, SweepRemovesOnlyLeftoverTaskFolders)
{
    // One item to place in the download folder, with the outcome expected after the sweep. Names,
    // and also the kind of item, decide: a file or a link is kept even if its name fits.
    struct Entry {
        std::string name;
        enum Kind { Folder, File, Link } kind;
        bool removed;
    };
    // A fitting name has the exact prefix, then groups of four digits, six digits and four
    // upper-case letters or digits, with nothing after them.
    const std::vector<Entry> table = {
        {"Larkspan_TMPDIR_0704_090503_AB12", Entry::Folder, true},
        {"Larkspan_TMPDIR_1231_235959_Z9Z9", Entry::Folder, true},
        {"Larkspan_TMPDIR_0704_090503_ab12", Entry::Folder, false},  // lower case
        {"Larkspan_TMPDIR_0704_090503_AB12X", Entry::Folder, false}, // extra character
        {"Larkspan_TMPDIR_0704_09050_AB12", Entry::Folder, false},
        {"larkspan_TMPDIR_0704_090503_AB12", Entry::Folder, false},
        {"Larkspan_TMPDIR_0704_090503_AB13", Entry::File, false},
        {"Larkspan_TMPDIR_0704_090503_AB14", Entry::Link, false},
        {"clip.mp4", Entry::File, false},
    };
    // Lies outside the download folder. The sweep must not reach it, neither through the link nor
    // because a folder in it has a fitting name.
    TempDir elsewhere("lk-task-elsewhere");
    const fs::path link_target = elsewhere / "target";
    write_file(link_target / "keep.ts", "x");
    const fs::path other_folder = elsewhere / "Larkspan_TMPDIR_0704_090503_AB15";
    write_file(other_folder / "keep.ts", "x");

    for (const auto& entry : table) {
        const fs::path path = downloads / entry.name;
        if (entry.kind == Entry::Folder)
            write_file(path / "segment_0000.ts", "x");
        else if (entry.kind == Entry::File)
            write_file(path, "x");
        else
            fs::create_directory_symlink(link_target, path);
    }

    auto manager = make_manager(); // the constructor sweeps
    for (const auto& entry : table) {
        const fs::path path = downloads / entry.name;
        // symlink_status looks at the link itself. Plain exists would follow it and report on the
        // target instead.
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), entry.removed) << entry.name;
    }
    EXPECT_TRUE(fs::exists(link_target / "keep.ts"));
    EXPECT_TRUE(fs::exists(other_folder / "keep.ts"));
    EXPECT_TRUE(
        log->has_message("启动清理残留临时目录: " + path_to_utf8(downloads / "Larkspan_TMPDIR_0704_090503_AB12")));
}

TEST_F(Registry, SweepOfAnUnlistableFolderWarnsAndGoesOn)
{
    const fs::path locked = downloads / "locked";
    write_file(locked / "Larkspan_TMPDIR_0704_090503_AB12" / "a.ts", "x");
    // With no permissions left, an ordinary user cannot list the folder, and the sweep in the
    // constructor meets an error.
    fs::permissions(locked, fs::perms::none);
    config_manager().set("download_dir", path_to_utf8(locked));
    std::error_code ec;
    fs::directory_iterator probe(locked, ec);
    // Root can list the folder whatever its mode, so no error would arise and the test is skipped.
    // The mode is put back first so the fixture can remove the folder.
    if (!ec) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "running with permissions that ignore the folder's mode";
    }
    auto manager = make_manager();
    bool warned = false;
    // Only the beginning is compared, because the rest of the message is the system's error text.
    for (const auto& message : log->messages())
        warned = warned || message.starts_with("清理残留临时目录失败: " + path_to_utf8(locked));
    // An EXPECT and not an ASSERT, so that a failure still reaches the line restoring the
    // permissions.
    EXPECT_TRUE(warned);
    fs::permissions(locked, fs::perms::owner_all);
}

} // namespace
} // namespace larkspan::test
