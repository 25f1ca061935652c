#pragma once
// The task store's SQLite database through Qt SQL. Used only by the store's
// own thread (a Qt SQL connection belongs to the thread that opened it).
#include "task_store/stored_task.h"

#include <QSqlDatabase>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

class StoreDatabase {
public:
    // The schema version this build writes; older stores are migrated.
    static constexpr int SCHEMA_VERSION = 2;

    // Opens `file` (created when missing); an empty path opens a store in
    // memory. A file that is no store of ours, is torn, or comes from a newer
    // build is renamed "<name>.unreadable-YYYYMMDD-HHMMSS" and a new one is
    // made in its place; when even that fails the store lives in memory.
    explicit StoreDatabase(const std::filesystem::path& file);
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    bool persistent() const { return persistent_; }
    // Where an unreadable store was put; empty when none was.
    const std::filesystem::path& set_aside() const { return set_aside_; }

    bool begin();
    bool commit();
    void rollback();

    void put_task(const StoredTask& task);
    void remove_task(const std::string& task_name);
    std::vector<StoredTask> tasks();
    void put_plan(const std::string& task_name, const std::vector<PlannedSegment>& plan);
    void mark_done(const std::string& task_name, const PlannedSegment& finished);
    std::vector<PlannedSegment> plan(const std::string& task_name);

private:
    bool open_file(const std::filesystem::path& file);
    bool usable();
    bool migrate();
    void close();
    void set_aside_file(const std::filesystem::path& file);
    void open_in_memory();

    std::string connection_;
    QSqlDatabase db_;
    bool persistent_ = false;
    std::filesystem::path set_aside_;
};

} // namespace larkspan
