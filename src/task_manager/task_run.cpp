// The run's order of phases and the helpers every phase uses.
#include "task_manager/task_run.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "task_manager/final_move.h"
#include "task_manager/recording_text.h"
#include "task_store/folder_lock.h"
#include "utils/system_error_text.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

constexpr const char* CANCELLED_TEXT = "任务已取消";

class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled() : std::runtime_error(CANCELLED_TEXT) {}
};

} // namespace

TaskRun::TaskRun(DownloadTaskManager& manager, std::string task_name)
    : manager_(manager), log_(get_logger("DownloadTaskManager")), task_name_(std::move(task_name))
{
    std::lock_guard lock(manager_.task_lock);
    if (const auto* task = manager_.tasks.find(task_name_))
        task_ = *task;
    const auto event = manager_.task_cancel_events.find(task_name_);
    cancel_event_ = event != manager_.task_cancel_events.end() ? event->second : std::make_shared<TaskEvent>();
    const auto signal = manager_.task_signals_.find(task_name_);
    signal_ = signal != manager_.task_signals_.end() ? signal->second : std::make_shared<RunSignal>();
    if (const auto thread = manager_.task_threads.find(task_name_); thread != manager_.task_threads.end())
        worker_ = thread->second;
    if (task_)
        request_base_ = manager_._request_base(*task_, [event = cancel_event_] { return event->is_set(); });
}

TaskRun::~TaskRun() = default;

void TaskRun::execute()
{
    if (!task_)
        return;
    log_->info("任务 {} 开始执行", task_name_);
    try {
        begin();
        ensure_not_cancelled();
        plan();
        ensure_not_cancelled();
        if (!manager_.ffmpeg_manager->ensure_ffmpeg())
            throw std::runtime_error(i18n()("ffmpeg_unavailable"));
        download();
        ensure_not_cancelled();
        complete(merge_tracks());
    } catch (const TaskCancelled& e) {
        fail(e.what(), true);
    } catch (const FinalMoveError& e) {
        // The complete video is kept already: nothing is to be merged again.
        fail(e.what(), false, e.kept());
    } catch (const std::exception& e) {
        // The user reads the catalogued text; the system's own words stay in the log.
        const std::string text = exception_text(e);
        if (text != e.what())
            log_->warn("任务 {} 失败的原因: {}", task_name_, e.what());
        if (live_ && !cancel_event_->is_set())
            keep_after_failure(text);
        else
            fail(text, false);
    } catch (...) {
        fail("unknown error", false);
    }
    finish();
}

void TaskRun::ensure_not_cancelled() const
{
    if (cancel_event_->is_set())
        throw TaskCancelled();
    std::lock_guard lock(manager_.task_lock);
    if (task_->status == TaskStatus::CANCELLED)
        throw TaskCancelled();
}

void TaskRun::line(const std::string& key, const I18nNamedArgs& values)
{
    manager_._append_detail_line(*task_, values.empty() ? i18n()(key) : i18n()(key, values));
}

void TaskRun::notify()
{
    manager_._notify_callbacks(task_name_);
}

fs::path TaskRun::temp_dir() const
{
    std::lock_guard lock(manager_.task_lock);
    return task_->temp_dir;
}

std::string TaskRun::recorded_text() const
{
    return recording_length_text(recorded_length_);
}

bool TaskRun::is_cancellation(const std::string& failure_text)
{
    return failure_text == CANCELLED_TEXT;
}

} // namespace larkspan
