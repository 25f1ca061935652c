#pragma once
// The durable record of every task: what the list shows and, for a task not
// yet finished, its plan (each track's segments, which are done and where
// their bytes are). One SQLite database in the per-user data folder, owned
// by this object's own thread: nothing else opens it.
//
// Changes are queued and return at once; the thread commits everything
// queued so far in one transaction, so a crash or power cut leaves the last
// committed state. Reads wait for the changes queued before them.
//
//   TaskStore store(data_dir / "tasks.db");
//   store.put_task(record);
//   store.put_plan(name, plan);
//   store.mark_done(name, finished_segment);
//   for (const StoredTask& task : store.tasks()) ...
#include "task_store/stored_task.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

class TaskStore {
public:
    // An empty path keeps the store in memory (tests, and a run whose data
    // folder cannot hold one). Never throws for a bad file: see StoreDatabase.
    explicit TaskStore(std::filesystem::path file);
    // Commits every queued change, then closes.
    ~TaskStore();
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    void put_task(StoredTask task);
    // The task and its plan.
    void remove_task(std::string task_name);
    // Replaces the task's plan.
    void put_plan(std::string task_name, std::vector<PlannedSegment> plan);
    // Marks the segment at (track, position) done, with its file, size and hash.
    void mark_done(std::string task_name, PlannedSegment finished);

    // In creation order.
    std::vector<StoredTask> tasks() const;
    std::optional<StoredTask> task(const std::string& task_name) const;
    // By track, then position.
    std::vector<PlannedSegment> plan(const std::string& task_name) const;

    // Returns once every change queued before it is committed.
    void flush() const;
    // False when the store lives in memory only.
    bool persistent() const;
    // Where an unreadable store was put aside at opening; empty when none was.
    std::filesystem::path set_aside() const;

private:
    class Owner;
    std::unique_ptr<Owner> owner_;
};

} // namespace larkspan
