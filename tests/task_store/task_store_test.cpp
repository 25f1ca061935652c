#include "task_store/task_store.h"

#include "support/temp_dir.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan {
namespace {

using test::TempDir;

StoredTask sample_task(const std::string& name, const std::string& status = "downloading")
{
    StoredTask task;
    task.task_name = name;
    task.m3u8_url = "https://example.test/" + name + "/index.m3u8?token=abc";
    task.save_filename = "讲座 " + name;
    task.site_referer = "https://example.test/";
    task.status = status;
    task.progress = 42.5;
    task.temp_dir = "/downloads/.larkspan-partial/" + name;
    task.bytes_done = 123456789012ULL;
    task.bytes_total = 223456789012ULL;
    task.options_json = R"({"quality":"720p"})";
    task.owner = "window";
    task.created_at = 1'800'000'000;
    return task;
}

std::vector<PlannedSegment> sample_plan(int count)
{
    std::vector<PlannedSegment> plan;
    for (int i = 0; i < count; ++i) {
        PlannedSegment segment;
        segment.track = i % 2;
        segment.position = i / 2;
        segment.identity.media_sequence = 1000 + i / 2;
        segment.identity.discontinuity_sequence = i / 6;
        segment.identity.duration_us = 6'006'000;
        if (i % 3 == 0) {
            segment.identity.range_length = 188 * 1000;
            segment.identity.range_offset = static_cast<std::uint64_t>(i) * 188 * 1000;
        }
        segment.identity.key_reference = "AES-128|0x00000000000000000000000000000001|https://k.test/key";
        plan.push_back(segment);
    }
    return plan;
}

TEST(TaskStore, KeepsTasksAndPlansAcrossReopening)
{
    TempDir dir;
    const auto file = dir / "data/tasks.db";
    std::vector<PlannedSegment> plan = sample_plan(12);
    {
        TaskStore store(file);
        EXPECT_TRUE(store.persistent());
        store.put_task(sample_task("0104_083000_AAAA"));
        store.put_task(sample_task("0104_083001_BBBB", "completed"));
        StoredTask changed = sample_task("0104_083000_AAAA", "paused");
        changed.progress = 77.0;
        changed.bytes_total.reset();
        store.put_task(changed); // an update keeps the task's place
        store.put_plan("0104_083000_AAAA", plan);
        PlannedSegment done = plan[3];
        done.done = true;
        done.file = "segments/seg_1001.ts";
        done.size = 188000;
        done.sha256 = std::string(64, 'a');
        store.mark_done("0104_083000_AAAA", done);
        plan[3] = done;
    }
    std::sort(plan.begin(), plan.end(), [](const PlannedSegment& a, const PlannedSegment& b) {
        return std::pair(a.track, a.position) < std::pair(b.track, b.position);
    });
    TaskStore reopened(file);
    const std::vector<StoredTask> tasks = reopened.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    StoredTask expected = sample_task("0104_083000_AAAA", "paused");
    expected.progress = 77.0;
    expected.bytes_total.reset();
    EXPECT_EQ(tasks[0], expected);
    EXPECT_EQ(tasks[1], sample_task("0104_083001_BBBB", "completed"));
    EXPECT_EQ(reopened.plan("0104_083000_AAAA"), plan);
    EXPECT_TRUE(reopened.plan("0104_083001_BBBB").empty());

    reopened.remove_task("0104_083000_AAAA");
    EXPECT_TRUE(reopened.plan("0104_083000_AAAA").empty());
    ASSERT_EQ(reopened.tasks().size(), 1u);
    EXPECT_FALSE(reopened.task("0104_083000_AAAA"));
    EXPECT_TRUE(reopened.task("0104_083001_BBBB"));
}

TEST(TaskStore, AnUnreadableStoreIsSetAsideAndANewOneStarted)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const std::vector<Case> cases = {
        {"not a database", [](const std::filesystem::path& f) { test::write_file(f, std::string(5000, 'x')); }},
        {"torn in the middle",
         [](const std::filesystem::path& f) {
             std::string bytes = test::read_file(f);
             for (std::size_t i = bytes.size() / 3; i < bytes.size(); i += 7) {
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
             }
             test::write_file(f, bytes);
         }},
        {"from a newer build",
         [](const std::filesystem::path& f) {
             auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
             db.setDatabaseName(QString::fromStdString(f.string()));
             ASSERT_TRUE(db.open());
             QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99"));
             db.close();
             db = QSqlDatabase();
             QSqlDatabase::removeDatabase(QStringLiteral("newer"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir / "tasks.db";
        {
            TaskStore store(file);
            for (int i = 0; i < 40; ++i) {
                store.put_task(sample_task("0104_0830" + std::to_string(10 + i) + "_AAAA"));
            }
            store.put_plan("0104_083010_AAAA", sample_plan(2000));
        }
        std::filesystem::remove(file.string() + "-wal");
        std::filesystem::remove(file.string() + "-shm");
        c.spoil(file);

        TaskStore store(file);
        EXPECT_TRUE(store.persistent());
        ASSERT_FALSE(store.set_aside().empty());
        EXPECT_TRUE(std::filesystem::exists(store.set_aside()));
        EXPECT_NE(store.set_aside().filename().string().find("tasks.db.unreadable-"), std::string::npos);
        EXPECT_TRUE(store.tasks().empty());
        store.put_task(sample_task("0104_090000_CCCC"));
        EXPECT_EQ(store.tasks().size(), 1u);
    }
}

TEST(TaskStore, AStoreOfTheFirstSchemaIsMigrated)
{
    TempDir dir;
    const auto file = dir / "tasks.db";
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(QString::fromStdString(file.string()));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral(
            "CREATE TABLE tasks(seq INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, url TEXT NOT NULL,"
            " save_name TEXT NOT NULL, site_referer TEXT, page_url TEXT, status TEXT NOT NULL, progress REAL NOT NULL,"
            " output_file TEXT NOT NULL, temp_dir TEXT NOT NULL, bytes_done INTEGER NOT NULL, bytes_total INTEGER,"
            " error_message TEXT NOT NULL, live INTEGER NOT NULL, options_json TEXT NOT NULL,"
            " created_at INTEGER NOT NULL, finished_at INTEGER NOT NULL)")));
        ASSERT_TRUE(query.exec(QStringLiteral(
            "CREATE TABLE segments(task TEXT NOT NULL, track INTEGER NOT NULL, position INTEGER NOT NULL,"
            " media_sequence INTEGER NOT NULL, discontinuity_sequence INTEGER NOT NULL, duration_us INTEGER NOT NULL,"
            " range_length INTEGER, range_offset INTEGER, key_reference TEXT NOT NULL, done INTEGER NOT NULL,"
            " file TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, PRIMARY KEY(task, track, position))"
            " WITHOUT ROWID")));
        ASSERT_TRUE(query.exec(QStringLiteral(
            "INSERT INTO tasks(name, url, save_name, status, progress, output_file, temp_dir, bytes_done,"
            " error_message, live, options_json, created_at, finished_at) VALUES('0104_080000_OLD1',"
            " 'https://a.test/x.m3u8', 'old', 'completed', 100, '/d/old.mp4', '', 5, '', 0, '{}', 1, 2)")));
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version=1")));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    }
    TaskStore store(file);
    EXPECT_TRUE(store.set_aside().empty());
    const auto tasks = store.tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].task_name, "0104_080000_OLD1");
    EXPECT_EQ(tasks[0].owner, "window");
    EXPECT_EQ(tasks[0].output_file, "/d/old.mp4");
}

// What was committed survives a kill -9 of the process that wrote it.
TEST(TaskStore, CommittedChangesSurviveAKill)
{
    TempDir dir;
    const auto file = dir / "tasks.db";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TaskStore store(file);
        store.put_task(sample_task("0104_083000_KILL"));
        store.put_plan("0104_083000_KILL", sample_plan(500));
        store.flush();
        for (int i = 0; i < 100000; ++i) { // still writing when the kill comes
            PlannedSegment done = sample_plan(2)[0];
            done.position = i % 250;
            done.done = true;
            store.mark_done("0104_083000_KILL", done);
        }
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    TaskStore store(file);
    EXPECT_TRUE(store.set_aside().empty());
    ASSERT_EQ(store.tasks().size(), 1u);
    EXPECT_EQ(store.plan("0104_083000_KILL").size(), 500u);
}

TEST(TaskStore, WithoutAFileItKeepsTasksForTheRun)
{
    TaskStore store({});
    EXPECT_FALSE(store.persistent());
    store.put_task(sample_task("0104_083000_MEM1"));
    EXPECT_EQ(store.tasks().size(), 1u);
}

} // namespace
} // namespace larkspan
