// Registry, callbacks and scheduling. The pipeline a worker runs is in
// task_pipeline.cpp.
#include "task_manager/download_task_manager.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "http/rate_limiter.h"
#include "logger/logger.h"
#include "task_manager/request_base.h"
#include "utils/helper.h"
#include "utils/stack_trace.h"

#include <atomic>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

std::uint64_t initial_speed_limit(const TaskManagerOptions& options, spdlog::logger& log)
{
    if (options.speed_limit_bytes_per_second)
        return *options.speed_limit_bytes_per_second;
    try {
        return http::bytes_per_second_of_kbps(config_manager().get_speed_limit_kbps());
    } catch (const std::exception& e) {
        log.warn("读取限速设置失败，不限速: {}", e.what());
        return 0;
    }
}

} // namespace

DownloadTaskManager::DownloadTaskManager(TaskManagerOptions options)
    : log_(get_logger("DownloadTaskManager")), options_(std::move(options))
{
    ffmpeg_manager = options_.ffmpeg_manager ? options_.ffmpeg_manager : std::make_shared<FFmpegManager>();
    rate_limiter_ = std::make_shared<http::RateLimiter>(initial_speed_limit(options_, *log_));
    cleanup_stale_temp_dirs();
}

void DownloadTaskManager::set_speed_limit(std::uint64_t bytes_per_second)
{
    rate_limiter_->set_rate(bytes_per_second);
    log_->info("下载限速: {}", bytes_per_second == 0 ? std::string("不限") : std::to_string(bytes_per_second) + " B/s");
}

http::RequestOptions DownloadTaskManager::_request_base(const TaskInfo& task, std::function<bool()> abort_if) const
{
    http::ProxySettings proxy;
    if (options_.proxy) {
        proxy = *options_.proxy;
    } else {
        try {
            proxy = http::proxy_settings_from(config_manager());
        } catch (const std::exception& e) {
            log_->warn("读取代理设置失败，使用系统代理: {}", e.what());
        }
    }
    return make_request_base(task, std::move(proxy), rate_limiter_, std::move(abort_if));
}

DownloadTaskManager::~DownloadTaskManager()
{
    std::vector<std::shared_ptr<TaskEvent>> events;
    std::vector<std::shared_ptr<SegmentDownloader>> downloaders;
    std::vector<std::shared_ptr<RunSignal>> signals;
    {
        std::lock_guard lock(task_lock);
        for (const auto& [name, event] : task_cancel_events)
            events.push_back(event);
        for (const auto& [name, downloader] : segment_downloaders)
            downloaders.push_back(downloader);
        for (const auto& [name, signal] : task_signals_)
            signals.push_back(signal);
    }
    // A durable task's run ends as an interruption, not a cancel: it keeps
    // its folder and record and resumes at the next start.
    if (durable()) {
        for (const auto& signal : signals)
            signal->request_pause();
    }
    for (const auto& event : events)
        event->set();
    for (const auto& downloader : downloaders)
        downloader->request_stop();
    for (const auto& signal : signals)
        signal->poke();
    std::unique_lock lock(live_threads_mutex_);
    live_threads_changed_.wait(lock, [this] { return live_threads_ == 0; });
}

void DownloadTaskManager::cleanup_stale_temp_dirs()
{
    fs::path download_dir;
    try {
        download_dir = config_manager().get_download_dir();
    } catch (const std::exception& e) {
        log_->warn("清理残留临时目录失败: {} - {}", path_to_utf8(consts().DOWNLOADS_DIR), e.what());
        return;
    }
    std::error_code ec;
    if (!fs::exists(download_dir, ec))
        return;
    if (durable()) {
        sweep_partial_folders(download_dir);
        return;
    }

    static const std::regex pattern{std::string(TEMP_DIR_NAME_PATTERN)};
    fs::directory_iterator it(download_dir, ec);
    if (ec) {
        log_->warn("清理残留临时目录失败: {} - {}", path_to_utf8(download_dir), ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        try {
            if (!fs::is_directory(entry) || !std::regex_match(path_to_utf8(entry.filename()), pattern))
                continue;
            // A link is never followed: removing it would empty its target.
            if (!fs::is_symlink(fs::symlink_status(entry))) {
                std::error_code ignored;
                fs::remove_all(entry, ignored);
            }
            log_->info("启动清理残留临时目录: {}", path_to_utf8(entry));
        } catch (const std::exception& e) {
            log_->warn("清理残留临时目录失败: {} - {}", path_to_utf8(entry), e.what());
        }
    }
    if (ec)
        log_->warn("清理残留临时目录失败: {} - {}", path_to_utf8(download_dir), ec.message());
}

std::string DownloadTaskManager::create_task(const std::string& m3u8_url, const std::string& filename,
                                             const std::optional<std::string>& site_referer,
                                             const std::optional<std::string>& page_url,
                                             const TaskOptions& task_options)
{
    auto task = std::make_shared<TaskInfo>();
    task->m3u8_url = m3u8_url;
    task->duration_limit = task_options.duration_limit;
    task->choice = task_options.choice;
    task->preferences = task_options.preferences;
    task->request_context = task_options.request_context;
    if (handed_text_for(task_options.handed_playlist, m3u8_url))
        task->handed_playlist = task_options.handed_playlist;
    task->site_referer = site_referer;
    task->page_url = page_url;
    // Shortened now, so that the MP4 and the files named after it can be written at the end.
    const std::string sanitized = sanitize_filename(filename);
    const std::string cleaned = fit_save_name(sanitized);
    if (cleaned.size() < sanitized.size())
        log_->info("保存名过长，缩短为 {} 字节: {}", cleaned.size(), cleaned);
    {
        std::lock_guard lock(task_lock);
        // A name equal to a registered one (or to a run still finishing) is drawn again.
        do {
            task->task_name = generate_task_name();
        } while (tasks.contains(task->task_name) || task_threads.contains(task->task_name));
        task->save_filename = cleaned.empty() ? task->task_name : cleaned;
        tasks.insert(task->task_name, task);
    }
    log_->info("创建新任务: {}", task->task_name);
    save_secrets(*task);
    save_record(task->task_name, true);
    return task->task_name;
}

std::shared_ptr<TaskInfo> DownloadTaskManager::find_task(const std::string& task_name) const
{
    std::lock_guard lock(task_lock);
    const auto* task = tasks.find(task_name);
    return task ? *task : nullptr;
}

bool DownloadTaskManager::update_task(const std::string& task_name, const std::function<void(TaskInfo&)>& change)
{
    {
        std::lock_guard lock(task_lock);
        auto* task = tasks.find(task_name);
        if (!task)
            return false;
        change(**task);
    }
    _notify_callbacks(task_name);
    return true;
}

std::optional<TaskInfo> DownloadTaskManager::get_task(const std::string& task_name) const
{
    std::lock_guard lock(task_lock);
    const auto* task = tasks.find(task_name);
    if (!task)
        return std::nullopt;
    return **task;
}

std::vector<TaskInfo> DownloadTaskManager::get_all_tasks() const
{
    std::lock_guard lock(task_lock);
    std::vector<TaskInfo> copies;
    copies.reserve(tasks.size());
    for (const auto& [name, task] : tasks)
        copies.push_back(*task);
    return copies;
}

void DownloadTaskManager::register_callback(const std::string& task_name, TaskCallback callback)
{
    std::lock_guard lock(task_lock);
    auto& slot = task_callbacks[task_name];
    // Copy on write: a notification in progress keeps the list it took.
    auto callbacks = slot ? std::vector<TaskCallback>(*slot) : std::vector<TaskCallback>();
    callbacks.push_back(std::move(callback));
    slot = std::make_shared<const std::vector<TaskCallback>>(std::move(callbacks));
}

void DownloadTaskManager::_notify_callbacks(const std::string& task_name)
{
    save_record(task_name);
    std::shared_ptr<const std::vector<TaskCallback>> callbacks;
    std::optional<TaskInfo> copy;
    {
        std::lock_guard lock(task_lock);
        const auto found = task_callbacks.find(task_name);
        const auto* task = tasks.find(task_name);
        if (found == task_callbacks.end() || !found->second || found->second->empty() || !task)
            return;
        callbacks = found->second;
        copy.emplace(**task);
    }
    for (const TaskCallback& callback : *callbacks) {
        try {
            callback(*copy);
        } catch (const std::exception& e) {
            log_->error("回调执行失败: {}", e.what());
            write_stack_trace();
        } catch (...) {
            log_->error("回调执行失败: {}", "unknown exception");
            write_stack_trace();
        }
    }
}

std::size_t DownloadTaskManager::running_count_locked() const
{
    std::size_t running = 0;
    for (const auto& [name, task] : tasks) {
        // A worker that has started but not yet parsed is running too: two
        // starts close together must not both pass the limit.
        const bool starting = task->status == TaskStatus::WAITING && task_threads.contains(name);
        if (starting || is_running_status(task->status))
            ++running;
    }
    return running;
}

bool DownloadTaskManager::start_task(const std::string& task_name)
{
    if (!find_task(task_name)) {
        log_->error("任务不存在: {}", task_name);
        return false;
    }
    const std::size_t max_concurrent = static_cast<std::size_t>(config_manager().get_concurrent_tasks());

    TaskThread worker;
    std::size_t running = 0;
    {
        std::lock_guard lock(task_lock);
        const auto* task = tasks.find(task_name);
        if (!task)
            return false; // cancelled or deleted meanwhile
        if (task_threads.contains(task_name) || (*task)->status != TaskStatus::WAITING)
            return false; // a task never runs twice
        running = running_count_locked();
        if (running < max_concurrent) {
            worker = make_thread("task-" + task_name, [this, task_name] { _execute_task(task_name); });
            task_threads[task_name] = worker;
            task_cancel_events[task_name] = std::make_shared<TaskEvent>();
            task_signals_[task_name] = std::make_shared<RunSignal>();
        }
    }
    if (!worker.valid()) {
        log_->info("任务 {} 进入等待队列（已运行 {}/{}）", task_name, running, max_concurrent);
        return true;
    }
    if (!start_thread(worker)) {
        log_->error("任务 {} 的线程无法启动", task_name);
        std::lock_guard lock(task_lock);
        task_threads.erase(task_name);
        task_cancel_events.erase(task_name);
        task_signals_.erase(task_name);
        return false;
    }
    return true;
}

void DownloadTaskManager::start_waiting_tasks(const std::vector<TaskInfo>& tasks)
{
    std::vector<std::string> waiting;
    std::size_t running = 0;
    for (const auto& task : tasks) {
        if (task.status == TaskStatus::WAITING)
            waiting.push_back(task.task_name);
        else if (is_running_status(task.status))
            ++running;
    }
    if (waiting.empty())
        return;
    const auto limit = static_cast<std::size_t>(config_manager().get_concurrent_tasks());
    for (const auto& name : waiting) {
        if (running >= limit)
            break;
        start_task(name);
        ++running;
    }
}

DownloadTaskManager::RunHandles DownloadTaskManager::run_handles_locked(const std::string& task_name) const
{
    RunHandles run;
    if (auto it = task_cancel_events.find(task_name); it != task_cancel_events.end())
        run.cancel_event = it->second;
    if (auto it = segment_downloaders.find(task_name); it != segment_downloaders.end())
        run.downloader = it->second;
    if (auto it = task_signals_.find(task_name); it != task_signals_.end())
        run.signal = it->second;
    return run;
}

bool DownloadTaskManager::cancel_task(const std::string& task_name)
{
    std::shared_ptr<TaskInfo> task;
    RunHandles run;
    {
        std::lock_guard lock(task_lock);
        const auto* found = tasks.find(task_name);
        if (!found)
            return false;
        task = *found;
        task->status = TaskStatus::CANCELLED;
        run = run_handles_locked(task_name);
    }
    const auto& [cancel_event, downloader, signal] = run;
    if (cancel_event)
        cancel_event->set();
    if (downloader)
        downloader->request_stop();
    if (signal)
        signal->poke();
    _notify_callbacks(task_name);
    _cleanup_task_temp_dir(*task);
    {
        std::lock_guard lock(task_lock);
        tasks.erase(task_name);
        drop_side_entries_locked(task_name);
    }
    forget_record(task_name);
    return true;
}

bool DownloadTaskManager::delete_task(const std::string& task_name)
{
    const std::shared_ptr<TaskInfo> task = find_task(task_name);
    if (!task)
        return false;
    _cleanup_task_temp_dir(*task);
    {
        std::lock_guard lock(task_lock);
        tasks.erase(task_name);
        drop_side_entries_locked(task_name);
    }
    forget_record(task_name);
    return true;
}

bool DownloadTaskManager::stop_and_keep(const std::string& task_name)
{
    std::shared_ptr<RunSignal> signal;
    {
        std::lock_guard lock(task_lock);
        const auto* task = tasks.find(task_name);
        const auto it = task_signals_.find(task_name);
        if (!task || !(*task)->live || (*task)->status != TaskStatus::DOWNLOADING || it == task_signals_.end())
            return false;
        signal = it->second;
    }
    log_->info("任务 {} 停止录制并保留", task_name);
    signal->request_keep();
    return true;
}

bool DownloadTaskManager::wait_for_worker(const std::string& task_name, std::chrono::milliseconds timeout)
{
    TaskThread worker;
    {
        std::lock_guard lock(task_lock);
        const auto it = task_threads.find(task_name);
        if (it == task_threads.end())
            return true;
        worker = it->second;
    }
    return worker.join_for(timeout);
}

void DownloadTaskManager::drop_side_entries_locked(const std::string& task_name)
{
    task_callbacks.erase(task_name);
    segment_downloaders.erase(task_name);
    task_threads.erase(task_name);
    task_cancel_events.erase(task_name);
    task_signals_.erase(task_name);
}

TaskSideEntries DownloadTaskManager::side_entries(const std::string& task_name) const
{
    std::lock_guard lock(task_lock);
    return {task_callbacks.contains(task_name), segment_downloaders.contains(task_name),
            task_threads.contains(task_name), task_cancel_events.contains(task_name)};
}

void DownloadTaskManager::_cleanup_task_temp_dir(const TaskInfo& task)
{
    fs::path temp_dir;
    {
        std::lock_guard lock(task_lock);
        temp_dir = task.temp_dir;
    }
    std::error_code ec;
    if (temp_dir.empty() || !fs::exists(temp_dir, ec))
        return;
    fs::remove_all(temp_dir, ec);
    log_->info("临时文件已清理: {}", path_to_utf8(temp_dir));
}

TaskThread DownloadTaskManager::make_thread(std::string name, std::function<void()> body)
{
    {
        std::lock_guard lock(live_threads_mutex_);
        ++live_threads_;
    }
    return TaskThread(std::move(name), [this, body = std::move(body)] {
        try {
            body();
        } catch (...) {
        }
        // Last touch of this manager by the thread: a destructor waiting for
        // the count may free the manager as soon as the lock is released.
        std::lock_guard lock(live_threads_mutex_);
        --live_threads_;
        live_threads_changed_.notify_all();
    });
}

bool DownloadTaskManager::start_thread(TaskThread& thread)
{
    if (thread.start())
        return true;
    std::lock_guard lock(live_threads_mutex_);
    --live_threads_;
    live_threads_changed_.notify_all();
    return false;
}

namespace {
std::atomic<DownloadTaskManager*> process_task_manager{nullptr};
std::mutex process_task_manager_mutex;
} // namespace

DownloadTaskManager& create_task_manager(TaskManagerOptions options)
{
    std::lock_guard lock(process_task_manager_mutex);
    if (DownloadTaskManager* existing = process_task_manager.load())
        return *existing;
    // Never destroyed: worker, segment and keep-alive threads may still run
    // while the process exits, and must never meet a destroyed manager.
    auto* manager = new DownloadTaskManager(std::move(options));
    process_task_manager.store(manager);
    return *manager;
}

DownloadTaskManager& task_manager()
{
    DownloadTaskManager* manager = process_task_manager.load();
    if (!manager)
        throw std::logic_error("task_manager used before create_task_manager()");
    return *manager;
}

bool task_manager_exists()
{
    return process_task_manager.load() != nullptr;
}

} // namespace larkspan
