#include "cli/cli_runner.h"

#include "cli/download_job.h"
#include "cli/ffmpeg_check_memo.h"
#include "cli/presentation_listing.h"
#include "cli/progress_text.h"
#include "cli/settings_overrides.h"
#include "cli/task_continuation.h"
#include "cli/task_mailbox.h"
#include "config/config_manager.h"
#include "constants/constants.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "logger/log_line_text.h"
#include "logger/logger.h"
#include "m3u8_handler/m3u8_handler.h"
#include "secrets/secret_vault.h"
#include "task_manager/download_task_manager.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"
#include "utils/helper.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace larkspan::cli {

namespace {

using namespace std::chrono_literals;

ViewKind view_kind(const CliOptions& options)
{
    if (options.json)
        return ViewKind::Json;
    if (options.quiet)
        return ViewKind::Quiet;
#if defined(__unix__) || defined(__APPLE__)
    if (isatty(fileno(stdout)))
        return ViewKind::Terminal;
#endif
    return ViewKind::Plain;
}

// A recording of this tool that another living process is making.
std::optional<std::string> held_elsewhere(const TaskStore& store)
{
    for (const StoredTask& task : store.tasks())
        if (task.owner == "cli" && task.live && !task.temp_dir.empty() &&
            FolderLock::held_by_another(path_from_utf8(task.temp_dir)))
            return task.task_name;
    return std::nullopt;
}

// The window program's start-up looks after the temporary folders nobody
// holds; this tool never sweeps any, not even its own: the window program
// may be running tasks in the same download folder. The manager's start-up
// is pointed at an empty folder of our own.
std::unique_ptr<DownloadTaskManager> make_manager(std::shared_ptr<FFmpegManager> ffmpeg,
                                                  std::shared_ptr<TaskStore> store)
{
    ConfigManager& config = config_manager();
    const auto download_dir = config.get("download_dir");
    const QTemporaryDir empty;
    config.set("download_dir", empty.path().toStdString());
    TaskManagerOptions options;
    options.ffmpeg_manager = std::move(ffmpeg);
    options.store = store;
    options.vault = std::make_shared<SecretVault>();
    options.owner = "cli";
    auto manager = std::make_unique<DownloadTaskManager>(options);
    config.set("download_dir", download_dir);
    return manager;
}

// This tool's own unfinished tasks come back paused: only the one a command
// asks for again continues. A recording cut short (a crash, kill -9) is
// finalised, and said so. Not while another larkspan-dl records: bringing
// its recording back here would finalise it under that run's feet.
void restore_own_tasks(DownloadTaskManager& manager, const TaskStore& store, TaskView& view)
{
    if (const auto running = held_elsewhere(store)) {
        get_logger("larkspan-dl")->info("另一个 larkspan-dl 正在录制 (任务 {}), 本次不恢复未完成的任务", *running);
        return;
    }
    std::set<std::string> cut_short;
    for (const StoredTask& task : store.tasks())
        if (task.owner == "cli" && task.live && task.finished_at == 0 && task.status != "paused")
            cut_short.insert(task.task_name);
    for (const auto& name : manager.restore_tasks(false)) {
        const auto task = manager.get_task(name);
        if (task && cut_short.contains(name) && task->status == TaskStatus::FAILED)
            view.message("[" + task->save_filename + "] " + task->error_message, false);
    }
}

// One store for both programs; each lists only its own tasks.
fs::path task_store_file()
{
    return consts().CONFIG_DIR / "tasks.db";
}

std::vector<TaskInfo> tasks_named(const DownloadTaskManager& manager, const std::vector<std::string>& names)
{
    std::vector<TaskInfo> tasks;
    for (const auto& name : names)
        if (auto task = manager.get_task(name))
            tasks.push_back(std::move(*task));
    return tasks;
}

// A failed download's folder stays for the next run of the same command.
bool segments_kept(const TaskInfo& task)
{
    std::error_code ec;
    return !task.live && !task.temp_dir.empty() && fs::is_directory(task.temp_dir, ec);
}

bool ensure_ffmpeg(FFmpegManager& ffmpeg, TaskView& view)
{
    // Found is enough here: the engine checks it before the download (or a
    // check of the same file is remembered).
    if (ffmpeg.locate_ffmpeg())
        return true;
    if (!ffmpeg.system_only()) {
        view.message("FFmpeg not found; downloading it into " + path_to_utf8(shown_path(ffmpeg.tools_dir())), false);
        if (ffmpeg.download_ffmpeg())
            return true;
    }
    view.message("FFmpeg is needed: install it (e.g. apt install ffmpeg) or put it on the PATH", true);
    return false;
}

// Whether the first interruption leaves a recording to end by itself: it is
// stopped and kept, or it is being finished already.
bool kept_by_first_interruption(DownloadTaskManager& manager, const std::string& name)
{
    if (manager.stop_and_keep(name))
        return true;
    const auto now = manager.get_task(name);
    return now && (now->status == TaskStatus::MERGING || is_finished_status(now->status));
}

// The first interruption pauses a download (the same command continues it)
// and stops and keeps a recording; a download being merged is let finish.
// A second one cancels what is still running and ends at once.
void answer_interruption(DownloadTaskManager& manager, const std::string& name, bool first)
{
    const auto task = manager.get_task(name);
    if (!task || is_finished_status(task->status) || task->status == TaskStatus::PAUSED)
        return;
    if (first) {
        if (task->live ? kept_by_first_interruption(manager, name)
                       : manager.pause_task(name) || task->status == TaskStatus::MERGING)
            return;
    }
    manager.cancel_task(name);
}

} // namespace

CliRunner::CliRunner(const CliOptions& options, std::shared_ptr<RedactingLogSink> log_sink)
    : options_(options), log_sink_(std::move(log_sink))
{
}

void CliRunner::interrupt()
{
    ++interruptions_;
    mailbox_.poke();
}

std::function<bool()> CliRunner::stop_reading() const
{
    return [this] { return interrupted(); };
}

int CliRunner::run()
{
    ConfigManager& config = config_manager();
    // The tool's own words are English: the engine's lines it prints follow
    // them whatever language the window program is set to.
    i18n().set_language("en_US");
    std::vector<DownloadJob> jobs;
    std::optional<std::string> refusal = apply_overrides(config, options_, secrets_);
    try {
        for (const auto& url : options_.urls)
            jobs.push_back(prepare_job(url, options_, secrets_));
    } catch (const JobRefused& e) {
        refusal = e.what();
    }
    if (log_sink_)
        log_sink_->publish(secrets_);
    const auto view = make_task_view(view_kind(options_), secrets_, stdout, stderr);
    if (refusal) {
        write_text(stderr, "larkspan-dl: " + escape_control_characters(secrets_.apply(*refusal)) + "\n");
        return EXIT_USAGE;
    }
    jobs_ = std::move(jobs);
    return options_.list ? list(*view) : download(*view);
}

int CliRunner::list(TaskView& view)
{
    int status = EXIT_OK;
    for (const auto& job : jobs_) {
        try {
            const auto description = describe_address(playlist_handler(job, stop_reading()), job.url);
            if (options_.json) {
                write_text(stdout, secrets_.apply_json(listing_json(description))
                                           .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                                       "\n");
            } else {
                // The playlist's texts as the other outputs show them: no
                // control character reaches the terminal.
                for (const auto& line : listing_lines(description, settings_preferences(config_manager())))
                    write_text(stdout, escape_control_characters(secrets_.apply(line)) + "\n");
            }
        } catch (const std::exception& e) {
            if (interrupted())
                return EXIT_INTERRUPTED;
            view.message(job.url + ": " + e.what(), true);
            status = EXIT_FAILED;
        }
        if (interrupted())
            return EXIT_INTERRUPTED;
    }
    return status;
}

std::optional<std::vector<DownloadJob>> CliRunner::ready_jobs(TaskView& view, bool& failed)
{
    const ChoicePreferences preferences = settings_preferences(config_manager());
    std::vector<DownloadJob> ready;
    for (auto& job : jobs_) {
        try {
            for (const auto& language : add_choice(job, options_, preferences, stop_reading()))
                view.message(job.url + ": no track in language " + language, true);
            ready.push_back(std::move(job));
        } catch (const std::exception& e) {
            if (interrupted())
                return std::nullopt;
            view.message("Failed " + job.url + ": " + std::string(e.what()), true);
            failed = true;
        }
        if (interrupted())
            return std::nullopt;
    }
    return ready;
}

int CliRunner::download(TaskView& view)
{
    auto ffmpeg = std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, FFmpegManagerOptions::for_programs());
    if (!ensure_ffmpeg(*ffmpeg, view))
        return EXIT_FAILED;
    const FFmpegCheckMemo memo(consts().TOOLS_DIR / "ffmpeg-check.json");
    if (memo.passed(ffmpeg->ffmpeg_path))
        ffmpeg->accept_checked(ffmpeg->ffmpeg_path);
    bool failed = false;
    const auto ready = ready_jobs(view, failed);
    if (!ready)
        return EXIT_INTERRUPTED;
    const auto store = std::make_shared<TaskStore>(task_store_file());
    const auto manager = make_manager(ffmpeg, store);
    restore_own_tasks(*manager, *store, view);
    TaskContinuation continuation(*manager, *store, options_.continue_unfinished);
    const fs::path download_dir = config_manager().get_download_dir();
    std::vector<std::string> names;
    for (const auto& job : *ready) {
        const auto task = continuation.task_for(job, download_dir, view);
        if (!task) {
            failed = true;
            continue;
        }
        const std::string name = *task;
        manager->register_callback(name, [this](const TaskInfo& task) { mailbox_.post(task); });
        names.push_back(name);
    }
    for (const auto& name : names)
        manager->start_task(name);

    std::map<std::string, TaskInfo> last_seen;
    std::map<std::string, TaskStatus> ended;
    int handled_interruptions = 0;
    while (ended.size() < names.size()) {
        TaskMailbox::Mail mail = mailbox_.take(100ms);
        for (const auto& task : mail.state_changes)
            view.state_changed(task);
        for (auto& task : mail.latest) {
            view.progressed(task);
            last_seen.insert_or_assign(task.task_name, std::move(task));
        }
        view.idle();
        if (const int interruptions = interruptions_.load(); interruptions > handled_interruptions) {
            const bool first = handled_interruptions == 0 && interruptions == 1;
            handled_interruptions = interruptions;
            for (const auto& name : names)
                answer_interruption(*manager, name, first);
        }
        // The task limit holds: the others wait for a free slot, as in the
        // window. Only this command's tasks: the store's others stay as they are.
        manager->start_waiting_tasks(tasks_named(*manager, names));
        for (const auto& name : names) {
            if (ended.contains(name))
                continue;
            auto task = manager->get_task(name);
            if (!task && last_seen.contains(name)) {
                // A cancelled task leaves the registry at once.
                task = last_seen.at(name);
                task->status = TaskStatus::CANCELLED;
            }
            // A finished or paused task's worker is about to end: waited for
            // briefly, not a whole mailbox round. A second interruption waits
            // for no paused one.
            const bool paused = task && task->status == TaskStatus::PAUSED;
            if (!task || !(paused || is_finished_status(task->status)) ||
                !((paused && handled_interruptions > 1) || manager->wait_for_worker(name, 20ms)))
                continue;
            view.finished(*task);
            ended[name] = task->status;
        }
    }
    if (const auto checked = ffmpeg->checked_executable())
        memo.remember(*checked);
    const auto any = [&](TaskStatus status) {
        return std::any_of(ended.begin(), ended.end(), [&](const auto& entry) { return entry.second == status; });
    };
    for (const auto& [name, status] : ended) {
        if (const auto task = manager->get_task(name); status == TaskStatus::FAILED && task && segments_kept(*task))
            view.message("[" + task->save_filename +
                             "] The segments downloaded so far are kept: the same command continues the download, "
                             "--no-continue starts afresh",
                         false);
    }
    if (any(TaskStatus::PAUSED)) {
        view.message("Paused: run the same command again to continue", false);
        return EXIT_INTERRUPTED;
    }
    if (handled_interruptions > 0 && any(TaskStatus::CANCELLED))
        return EXIT_INTERRUPTED;
    return failed || any(TaskStatus::FAILED) || any(TaskStatus::CANCELLED) ? EXIT_FAILED : EXIT_OK;
}

} // namespace larkspan::cli
