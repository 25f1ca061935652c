/*
 * Lets other threads use the database without touching it: calls become jobs in a queue that a
 * single owner thread works through. Writes return as soon as they are queued, while reads wait
 * for their result and, being queued too, see the writes queued before them. Jobs that pile up are
 * committed together, and flush() waits until that has been done.
 */
#include "task_store/task_store.h"

#include "task_store/store_database.h"
#include "utils/thread_name.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace larkspan {

// The thread that owns the database and runs every job on it, in the order
// queued; the jobs waiting at one time share one transaction.
class TaskStore::Owner {
public:
    // Returns only after the database is open, so persistent_ and set_aside_ are final by then;
    // the future makes them visible here, and later reads need no lock.
    explicit Owner(std::filesystem::path file)
    {
        std::promise<void> opened;
        std::future<void> ready = opened.get_future();
        thread_ = std::thread([this, file = std::move(file), opened = std::move(opened)]() mutable {
            set_current_thread_name("task-store");
            // Lives on this thread's stack so that the connection is opened, used and closed on
            // one thread.
            StoreDatabase db(file);
            persistent_ = db.persistent();
            set_aside_ = db.set_aside();
            opened.set_value();
            loop(db);
        });
        ready.wait();
    }

    // Jobs still queued are run and committed before the join returns, because loop() leaves only
    // once the queue is empty.
    ~Owner()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    void post(std::function<void(StoreDatabase&)> job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Returns once everything queued before it is committed.
    void wait_committed()
    {
        std::promise<void> committed;
        std::future<void> done = committed.get_future();
        {
            std::lock_guard lock(mutex_);
            // The callback and the empty job go in under one lock and so land in the same batch.
            // The job is needed because loop() wakes for jobs, not for callbacks.
            after_commit_.push_back([&committed] { committed.set_value(); });
            jobs_.push_back([](StoreDatabase&) {});
        }
        wake_.notify_one();
        done.wait();
    }

    // Blocks until the job has run, so the job may refer to the caller's variables. Calling this
    // from inside a job would make the owner thread wait for itself.
    template <typename Result>
    Result call(std::function<Result(StoreDatabase&)> job)
    {
        std::promise<Result> promise;
        std::future<Result> result = promise.get_future();
        post([&promise, &job](StoreDatabase& db) { promise.set_value(job(db)); });
        return result.get();
    }

    bool persistent() const { return persistent_; }
    const std::filesystem::path& set_aside() const { return set_aside_; }

private:
    void loop(StoreDatabase& db)
    {
        for (;;) {
            std::deque<std::function<void(StoreDatabase&)>> batch;
            std::deque<std::function<void()>> after;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                // Empty after the wait means closing.
                if (jobs_.empty()) {
                    return;
                }
                // Taking the whole queue lets callers go on posting while the batch runs. Three
                // writes queued during one commit share the next one, and with it the wait for the
                // disk.
                batch.swap(jobs_);
                after.swap(after_commit_);
            }
            // If no transaction could be started, the jobs still run and each statement commits by
            // itself.
            const bool in_transaction = db.begin();
            for (auto& job : batch) {
                job(db);
            }
            if (in_transaction && !db.commit()) {
                // Ends the failed transaction, so that the next batch can begin its own.
                db.rollback();
            }
            for (auto& done : after) {
                done();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(StoreDatabase&)>> jobs_;
    std::deque<std::function<void()>> after_commit_;
    bool closing_ = false;
    bool persistent_ = false;
    std::filesystem::path set_aside_;
    std::thread thread_;
};

TaskStore::TaskStore(std::filesystem::path file) : owner_(std::make_unique<Owner>(std::move(file)))
{
}

// Defaulted here because deleting an Owner needs its complete type.
TaskStore::~TaskStore() = default;

void TaskStore::put_task(StoredTask task)
{
    owner_->post([task = std::move(task)](StoreDatabase& db) { db.put_task(task); });
}

void TaskStore::remove_task(std::string task_name)
{
    owner_->post([task_name = std::move(task_name)](StoreDatabase& db) { db.remove_task(task_name); });
}

void TaskStore::put_plan(std::string task_name, std::vector<PlannedSegment> plan)
{
    owner_->post([task_name = std::move(task_name), plan = std::move(plan)](StoreDatabase& db) {
        db.put_plan(task_name, plan);
    });
}

void TaskStore::mark_done(std::string task_name, PlannedSegment finished)
{
    owner_->post([task_name = std::move(task_name), finished = std::move(finished)](StoreDatabase& db) {
        db.mark_done(task_name, finished);
    });
}

std::vector<StoredTask> TaskStore::tasks() const
{
    return owner_->call<std::vector<StoredTask>>([](StoreDatabase& db) { return db.tasks(); });
}

// Reads the full list and searches it; the match can be moved out because the list is this call's
// own copy.
std::optional<StoredTask> TaskStore::task(const std::string& task_name) const
{
    for (StoredTask& task : tasks()) {
        if (task.task_name == task_name) {
            return std::move(task);
        }
    }
    return std::nullopt;
}

std::vector<PlannedSegment> TaskStore::plan(const std::string& task_name) const
{
    return owner_->call<std::vector<PlannedSegment>>([&task_name](StoreDatabase& db) { return db.plan(task_name); });
}

void TaskStore::flush() const
{
    owner_->wait_committed();
}

bool TaskStore::persistent() const
{
    return owner_->persistent();
}

std::filesystem::path TaskStore::set_aside() const
{
    return owner_->set_aside();
}

} // namespace larkspan
