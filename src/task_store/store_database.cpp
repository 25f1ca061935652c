/*
 * Keeps tasks and their segment plans in a SQLite file through a Qt connection registered under
 * its own name. Construction does the whole setup: open, check, migrate; when that fails it sets
 * the file aside and tries once more, then falls back to memory. After that, calls bind values by
 * position and copy rows to or from plain structs, and a failed write is logged rather than
 * reported to the caller. Apart from migration no method opens a transaction itself, so a caller
 * that wants several writes to count as one puts them between begin() and commit().
 */
#include "task_store/store_database.h"

#include "logger/logger.h"
#include "utils/helper.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <ctime>
#include <system_error>

namespace larkspan {

namespace {

// Each entry takes the schema from the version before it to its own.
const std::vector<std::vector<const char*>>& migrations()
{
    // The entry at index N takes a store from version N to N + 1, so there must be one entry for
    // each version up to SCHEMA_VERSION. Stores on disk record only how many steps they have been
    // through: a schema change needs a new entry at the end, as an edited old one would not run
    // again on them.
    static const std::vector<std::vector<const char*>> steps = {
        // 1: tasks and their segment plans.
        {"CREATE TABLE tasks(seq INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, url TEXT NOT NULL,"
         " save_name TEXT NOT NULL, site_referer TEXT, page_url TEXT, status TEXT NOT NULL, progress REAL NOT NULL,"
         " output_file TEXT NOT NULL, temp_dir TEXT NOT NULL, bytes_done INTEGER NOT NULL, bytes_total INTEGER,"
         " error_message TEXT NOT NULL, live INTEGER NOT NULL, options_json TEXT NOT NULL,"
         " created_at INTEGER NOT NULL, finished_at INTEGER NOT NULL)",
         "CREATE TABLE segments(task TEXT NOT NULL, track INTEGER NOT NULL, position INTEGER NOT NULL,"
         " media_sequence INTEGER NOT NULL, discontinuity_sequence INTEGER NOT NULL, duration_us INTEGER NOT NULL,"
         " range_length INTEGER, range_offset INTEGER, key_reference TEXT NOT NULL, done INTEGER NOT NULL,"
         " file TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, PRIMARY KEY(task, track, position))"
         " WITHOUT ROWID"},
        // 2: which program made a task; the earlier ones were the window program's.
        {"ALTER TABLE tasks ADD COLUMN owner TEXT NOT NULL DEFAULT 'window'"},
    };
    return steps;
}

// For prepared statements with their values already bound. The log line is the only trace of a
// failure for callers that ignore the result.
bool run(QSqlQuery& query)
{
    if (query.exec()) {
        return true;
    }
    get_logger("TaskStore")->warn("任务库语句失败: {}", query.lastError().text().toStdString());
    return false;
}

// For fixed statements without values. `quiet` is for probing a file that may not be a database,
// where failure is an expected answer and the constructor logs the outcome itself.
bool run(QSqlDatabase& db, const char* statement, bool quiet = false)
{
    QSqlQuery query(db);
    if (query.exec(QString::fromUtf8(statement))) {
        return true;
    }
    if (!quiet) {
        get_logger("TaskStore")->warn("任务库语句失败: {}", query.lastError().text().toStdString());
    }
    return false;
}

// An absent value becomes a typed null, which is stored as SQL NULL; optional_text() turns it back
// into nullopt, so absent and empty text stay different.
QVariant text_or_null(const std::optional<std::string>& value)
{
    return value ? QVariant(QString::fromStdString(*value)) : QVariant(QMetaType(QMetaType::QString));
}

// SQLite integers are signed 64-bit, hence the cast. A known 0 is stored as 0 and an unknown
// number as NULL.
QVariant number_or_null(const std::optional<std::uint64_t>& value)
{
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType(QMetaType::LongLong));
}

std::optional<std::string> optional_text(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<std::string>(value.toString().toStdString());
}

// The null test has to come first: toULongLong() on a null gives 0, which would turn an unknown
// size into a known size of zero.
std::optional<std::uint64_t> optional_number(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<std::uint64_t>(value.toULongLong());
}

// Local time as eight digits, a dash and six digits: 15 characters, so the 32-byte buffer has room
// for them and the terminator. It contains no colon, which Windows does not accept in file names.
std::string stamp_now()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

// Qt keeps connections in a process-wide table by name, and adding a name twice replaces the
// first. Building the name from the object's address keeps two living stores apart.
StoreDatabase::StoreDatabase(const std::filesystem::path& file)
    : connection_("larkspan-store-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)))
{
    if (file.empty()) {
        open_in_memory();
        return;
    }
    // The error is not looked at here: if the folder could not be made, opening the file fails
    // next and leads to the memory store.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The order matters: usable() must turn down a damaged or newer file before migrate() writes
    // to it. A file just created is empty, passes the check with version 0 and gets its tables
    // from migrate().
    if (open_file(file) && usable() && migrate()) {
        persistent_ = true;
        return;
    }
    // The connection must be gone before the rename, since Windows does not rename a file SQLite
    // holds open, and before the name is registered again.
    close();
    // With no file there, the path itself could not be used, so there is nothing to set aside and
    // a second try would be pointless.
    if (std::filesystem::exists(file, ec)) {
        set_aside_file(file);
        // If the rename failed, the old file is still in place and meets the same checks again, so
        // it is not overwritten.
        if (open_file(file) && usable() && migrate()) {
            persistent_ = true;
            return;
        }
        close();
    }
    get_logger("TaskStore")->warn("任务库无法使用, 本次运行只在内存中保存任务: {}", path_to_utf8(file));
    open_in_memory();
}

StoreDatabase::~StoreDatabase()
{
    close();
}

bool StoreDatabase::open_file(const std::filesystem::path& file)
{
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromStdString(connection_));
    db_.setDatabaseName(QString::fromStdString(path_to_utf8(file)));
    // When another connection holds the lock, a statement waits up to 5000 ms for it before it
    // fails as busy.
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    // SQLite reads the file's content only when a statement needs it, so success here does not yet
    // show that it is a database.
    if (!db_.open()) {
        return false;
    }
    // WAL: a crash or power cut leaves the last committed transaction; FULL
    // makes each commit reach the disk before it counts.
    // A file that is no store fails here; opening says so in one line.
    return run(db_, "PRAGMA journal_mode=WAL", true) && run(db_, "PRAGMA synchronous=FULL", true);
}

// A store we can read: SQLite accepts it whole and its version is not newer
// than ours.
bool StoreDatabase::usable()
{
    // quick_check gives a single row "ok" for a sound file and otherwise rows describing the
    // damage, so reading the first row is enough.
    QSqlQuery check(db_);
    if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next() ||
        check.value(0).toString() != QStringLiteral("ok")) {
        return false;
    }
    QSqlQuery version(db_);
    return version.exec(QStringLiteral("PRAGMA user_version")) && version.next() &&
           version.value(0).toInt() <= SCHEMA_VERSION;
}

// Runs the missing steps in order, each in its own transaction together with its new version
// number. From version 0, step 0 creates the tables and sets 1, then step 1 adds the owner column
// and sets 2; from version 1 only the latter runs, and from 2 nothing does. After a failure the
// store stays at the last version completed.
bool StoreDatabase::migrate()
{
    QSqlQuery version(db_);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        return false;
    }
    const int from = version.value(0).toInt();
    for (int step = from; step < SCHEMA_VERSION; ++step) {
        if (!db_.transaction()) {
            return false;
        }
        bool ok = true;
        for (const char* statement : migrations()[static_cast<std::size_t>(step)]) {
            // Once one statement has failed, the rest of the step is skipped and the rollback
            // below undoes those that ran.
            ok = ok && run(db_, statement);
        }
        const std::string set_version = "PRAGMA user_version=" + std::to_string(step + 1);
        if (!ok || !run(db_, set_version.c_str()) || !db_.commit()) {
            db_.rollback();
            return false;
        }
    }
    return true;
}

// Can be called again, or with nothing open: the validity test skips the close and removing an
// unknown name does nothing.
void StoreDatabase::close()
{
    if (db_.isValid()) {
        db_.close();
    }
    // removeDatabase() expects that no QSqlDatabase copy still refers to the connection, so the
    // member is emptied first. Queries must be gone too, which is why they are locals of each
    // method.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(QString::fromStdString(connection_));
}

// Needs the connection closed. set_aside_ is filled only when the main file was really moved.
void StoreDatabase::set_aside_file(const std::filesystem::path& file)
{
    const std::filesystem::path target = file.string() + ".unreadable-" + stamp_now();
    std::error_code ec;
    std::filesystem::rename(file, target, ec);
    if (ec) {
        return;
    }
    // SQLite finds the write-ahead log by the database's name. It may hold committed changes not
    // yet in the main file, so it moves along under the matching name; left behind, it would sit
    // beside the new database. Either file may be absent, so errors are ignored.
    for (const char* side : {"-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::rename(file.string() + side, target.string() + side, ignored);
    }
    set_aside_ = target;
    get_logger("TaskStore")->warn("任务库无法读取, 已另存为 {} 并新建", path_to_utf8(target));
}

// The tables are created from version 0 as in a new file, so the other methods work unchanged; the
// content is lost when the connection closes.
void StoreDatabase::open_in_memory()
{
    persistent_ = false;
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromStdString(connection_));
    db_.setDatabaseName(QStringLiteral(":memory:"));
    if (db_.open()) {
        migrate();
    }
}

bool StoreDatabase::begin()
{
    return db_.transaction();
}

bool StoreDatabase::commit()
{
    return db_.commit();
}

void StoreDatabase::rollback()
{
    db_.rollback();
}

// Inserts the task or, when the name exists, overwrites its other columns in place. Updating keeps
// the row's seq, and with it the task's position in tasks(); a delete and insert would move it to
// the end.
void StoreDatabase::put_task(const StoredTask& task)
{
    QSqlQuery query(db_);
    query.prepare(QStringLiteral(
        "INSERT INTO tasks(name, url, save_name, site_referer, page_url, status, progress, output_file, temp_dir,"
        " bytes_done, bytes_total, error_message, live, options_json, owner, created_at, finished_at)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(name) DO UPDATE SET url=excluded.url, save_name=excluded.save_name,"
        " site_referer=excluded.site_referer, page_url=excluded.page_url, status=excluded.status,"
        " progress=excluded.progress, output_file=excluded.output_file, temp_dir=excluded.temp_dir,"
        " bytes_done=excluded.bytes_done, bytes_total=excluded.bytes_total, error_message=excluded.error_message,"
        " live=excluded.live, options_json=excluded.options_json, owner=excluded.owner,"
        " created_at=excluded.created_at, finished_at=excluded.finished_at"));
    // The 17 values are matched to the placeholders purely by order, so a new column has to be
    // added at the same place in the column list and here, and also in the update list.
    query.addBindValue(QString::fromStdString(task.task_name));
    query.addBindValue(QString::fromStdString(task.m3u8_url));
    query.addBindValue(QString::fromStdString(task.save_filename));
    query.addBindValue(text_or_null(task.site_referer));
    query.addBindValue(text_or_null(task.page_url));
    query.addBindValue(QString::fromStdString(task.status));
    query.addBindValue(task.progress);
    query.addBindValue(QString::fromStdString(task.output_file));
    query.addBindValue(QString::fromStdString(task.temp_dir));
    query.addBindValue(static_cast<qlonglong>(task.bytes_done));
    query.addBindValue(number_or_null(task.bytes_total));
    query.addBindValue(QString::fromStdString(task.error_message));
    query.addBindValue(task.live ? 1 : 0);
    query.addBindValue(QString::fromStdString(task.options_json));
    query.addBindValue(QString::fromStdString(task.owner));
    query.addBindValue(static_cast<qlonglong>(task.created_at));
    query.addBindValue(static_cast<qlonglong>(task.finished_at));
    run(query);
}

// The schema has no foreign key from segments to tasks, so the plan's rows must be deleted
// explicitly. An unknown name deletes nothing and is no error.
void StoreDatabase::remove_task(const std::string& task_name)
{
    for (const char* statement : {"DELETE FROM segments WHERE task = ?", "DELETE FROM tasks WHERE name = ?"}) {
        QSqlQuery query(db_);
        query.prepare(QString::fromUtf8(statement));
        query.addBindValue(QString::fromStdString(task_name));
        run(query);
    }
}

// Gives the tasks in the order they were first stored. The list is empty both for an empty store
// and when the query fails.
std::vector<StoredTask> StoreDatabase::tasks()
{
    std::vector<StoredTask> result;
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT name, url, save_name, site_referer, page_url, status, progress, output_file, temp_dir,"
            " bytes_done, bytes_total, error_message, live, options_json, owner, created_at, finished_at"
            " FROM tasks ORDER BY seq"))) {
        return result;
    }
    while (query.next()) {
        StoredTask task;
        // The indexes follow the SELECT list above, so the two must change together.
        task.task_name = query.value(0).toString().toStdString();
        task.m3u8_url = query.value(1).toString().toStdString();
        task.save_filename = query.value(2).toString().toStdString();
        task.site_referer = optional_text(query.value(3));
        task.page_url = optional_text(query.value(4));
        task.status = query.value(5).toString().toStdString();
        task.progress = query.value(6).toDouble();
        task.output_file = query.value(7).toString().toStdString();
        task.temp_dir = query.value(8).toString().toStdString();
        task.bytes_done = query.value(9).toULongLong();
        task.bytes_total = optional_number(query.value(10));
        task.error_message = query.value(11).toString().toStdString();
        task.live = query.value(12).toInt() != 0;
        task.options_json = query.value(13).toString().toStdString();
        task.owner = query.value(14).toString().toStdString();
        task.created_at = query.value(15).toLongLong();
        task.finished_at = query.value(16).toLongLong();
        result.push_back(std::move(task));
    }
    return result;
}

// Replaces the whole plan, done marks included, with what is passed; an empty plan just clears it.
// Deleting first avoids clashes on (task, track, position) and drops leftovers: if 10 segments
// become 6, positions 6 to 9 would otherwise remain.
void StoreDatabase::put_plan(const std::string& task_name, const std::vector<PlannedSegment>& plan)
{
    QSqlQuery clear(db_);
    clear.prepare(QStringLiteral("DELETE FROM segments WHERE task = ?"));
    clear.addBindValue(QString::fromStdString(task_name));
    run(clear);
    QSqlQuery insert(db_);
    insert.prepare(QStringLiteral(
        "INSERT INTO segments(task, track, position, media_sequence, discontinuity_sequence, duration_us,"
        " range_length, range_offset, key_reference, done, file, size, sha256)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const PlannedSegment& segment : plan) {
        // The statement is prepared once and reused: exec() resets the bind position, so these 13
        // values start at the first placeholder again on every pass.
        insert.addBindValue(QString::fromStdString(task_name));
        insert.addBindValue(segment.track);
        insert.addBindValue(segment.position);
        insert.addBindValue(static_cast<qlonglong>(segment.identity.media_sequence));
        insert.addBindValue(static_cast<qlonglong>(segment.identity.discontinuity_sequence));
        insert.addBindValue(static_cast<qlonglong>(segment.identity.duration_us));
        insert.addBindValue(number_or_null(segment.identity.range_length));
        insert.addBindValue(number_or_null(segment.identity.range_offset));
        insert.addBindValue(QString::fromStdString(segment.identity.key_reference));
        insert.addBindValue(segment.done ? 1 : 0);
        insert.addBindValue(QString::fromStdString(segment.file));
        insert.addBindValue(static_cast<qlonglong>(segment.size));
        insert.addBindValue(QString::fromStdString(segment.sha256));
        if (!run(insert)) {
            return;
        }
    }
}

// Finds the row by task, track and position and writes only the file, size and hash; the identity
// and the done flag in `finished` are not used. If the plan has no such row, nothing changes and
// nothing is logged.
void StoreDatabase::mark_done(const std::string& task_name, const PlannedSegment& finished)
{
    QSqlQuery query(db_);
    query.prepare(QStringLiteral("UPDATE segments SET done = 1, file = ?, size = ?, sha256 = ?"
                                 " WHERE task = ? AND track = ? AND position = ?"));
    query.addBindValue(QString::fromStdString(finished.file));
    query.addBindValue(static_cast<qlonglong>(finished.size));
    query.addBindValue(QString::fromStdString(finished.sha256));
    query.addBindValue(QString::fromStdString(task_name));
    query.addBindValue(finished.track);
    query.addBindValue(finished.position);
    run(query);
}

// Segments come back by track and then position, whatever order they were stored in. An unknown
// task and a failed query both give an empty plan.
std::vector<PlannedSegment> StoreDatabase::plan(const std::string& task_name)
{
    std::vector<PlannedSegment> result;
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT track, position, media_sequence, discontinuity_sequence, duration_us, range_length, range_offset,"
        " key_reference, done, file, size, sha256 FROM segments WHERE task = ? ORDER BY track, position"));
    query.addBindValue(QString::fromStdString(task_name));
    if (!run(query)) {
        return result;
    }
    while (query.next()) {
        PlannedSegment segment;
        segment.track = query.value(0).toInt();
        segment.position = query.value(1).toInt();
        segment.identity.media_sequence = query.value(2).toLongLong();
        segment.identity.discontinuity_sequence = query.value(3).toLongLong();
        segment.identity.duration_us = query.value(4).toLongLong();
        segment.identity.range_length = optional_number(query.value(5));
        segment.identity.range_offset = optional_number(query.value(6));
        segment.identity.key_reference = query.value(7).toString().toStdString();
        segment.done = query.value(8).toInt() != 0;
        segment.file = query.value(9).toString().toStdString();
        segment.size = query.value(10).toULongLong();
        segment.sha256 = query.value(11).toString().toStdString();
        result.push_back(std::move(segment));
    }
    return result;
}

} // namespace larkspan
