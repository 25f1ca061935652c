#include "cli/cli_runner.h"

#include "cli/download_job.h"
#include "cli/ffmpeg_check_memo.h"
#include "cli/presentation_listing.h"
#include "cli/settings_overrides.h"
#include "cli/task_mailbox.h"
#include "config/config_manager.h"
#include "constants/constants.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "m3u8_handler/m3u8_handler.h"
#include "task_manager/download_task_manager.h"
#include "utils/helper.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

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

// The manager's constructor sweeps leftover temporary folders from the
// download folder; the window program may be running tasks there, so the
// sweep is pointed at an empty folder of our own.
std::unique_ptr<DownloadTaskManager> make_manager(std::shared_ptr<FFmpegManager> ffmpeg)
{
    ConfigManager& config = config_manager();
    const auto download_dir = config.get("download_dir");
    const QTemporaryDir empty;
    config.set("download_dir", empty.path().toStdString());
    TaskManagerOptions options;
    options.ffmpeg_manager = std::move(ffmpeg);
    auto manager = std::make_unique<DownloadTaskManager>(options);
    config.set("download_dir", download_dir);
    return manager;
}

bool ensure_ffmpeg(FFmpegManager& ffmpeg, TaskView& view)
{
    // Found is enough here: the engine checks it before the download (or a
    // check of the same file is remembered).
    if (ffmpeg.locate_ffmpeg())
        return true;
    if (!ffmpeg.system_only()) {
        view.message("FFmpeg not found; downloading it into " + path_to_utf8(ffmpeg.tools_dir()), false);
        if (ffmpeg.download_ffmpeg())
            return true;
    }
    view.message("FFmpeg is needed: install it (e.g. apt install ffmpeg) or put it on the PATH", true);
    return false;
}

} // namespace

CliRunner::CliRunner(const CliOptions& options) : options_(options)
{
}

void CliRunner::interrupt()
{
    ++interruptions_;
    if (auto* mailbox = mailbox_.load())
        mailbox->poke();
}

int CliRunner::run()
{
    SecretFilter secrets;
    ConfigManager& config = config_manager();
    i18n().set_language(config.get_language());
    std::vector<DownloadJob> jobs;
    std::optional<std::string> refusal = apply_overrides(config, options_, secrets);
    try {
        for (const auto& url : options_.urls)
            jobs.push_back(prepare_job(url, options_, secrets));
    } catch (const JobRefused& e) {
        refusal = e.what();
    }
    const auto view = make_task_view(view_kind(options_), secrets, stdout, stderr);
    if (refusal) {
        std::fprintf(stderr, "larkspan-dl: %s\n", secrets.apply(*refusal).c_str());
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
            const auto description = describe_address(playlist_handler(job), job.url);
            if (options_.json) {
                std::printf("%s\n", listing_json(description)
                                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                                        .c_str());
            } else {
                for (const auto& line : listing_lines(description))
                    std::printf("%s\n", line.c_str());
            }
            std::fflush(stdout);
        } catch (const std::exception& e) {
            view.message(job.url + ": " + e.what(), true);
            status = EXIT_FAILED;
        }
    }
    return status;
}

int CliRunner::download(TaskView& view)
{
    auto ffmpeg = std::make_shared<FFmpegManager>();
    if (!ensure_ffmpeg(*ffmpeg, view))
        return EXIT_FAILED;
    const FFmpegCheckMemo memo(consts().TOOLS_DIR / "ffmpeg-check.json");
    if (memo.passed(ffmpeg->ffmpeg_path))
        ffmpeg->accept_checked(ffmpeg->ffmpeg_path);
    const ChoicePreferences preferences = settings_preferences(config_manager());
    bool failed = false;
    std::vector<DownloadJob> ready;
    for (auto& job : jobs_) {
        try {
            for (const auto& language : add_choice(job, options_, preferences))
                view.message(job.url + ": no track in language " + language, true);
            ready.push_back(std::move(job));
        } catch (const std::exception& e) {
            view.message("Failed " + job.url + ": " + std::string(e.what()), true);
            failed = true;
        }
    }
    TaskMailbox mailbox;
    mailbox_ = &mailbox;
    const auto manager = make_manager(ffmpeg);
    std::vector<std::string> names;
    for (const auto& job : ready) {
        const std::string name = manager->create_task(job.url, job.filename, job.referer, job.page_url, job.options);
        manager->register_callback(name, [&mailbox](const TaskInfo& task) { mailbox.post(task); });
        names.push_back(name);
    }
    for (const auto& name : names)
        manager->start_task(name);

    std::map<std::string, TaskInfo> last_seen;
    std::map<std::string, TaskStatus> ended;
    int handled_interruptions = 0;
    while (ended.size() < names.size()) {
        TaskMailbox::Mail mail = mailbox.take(100ms);
        for (const auto& task : mail.state_changes)
            view.state_changed(task);
        for (auto& task : mail.latest) {
            view.progressed(task);
            last_seen.insert_or_assign(task.task_name, std::move(task));
        }
        if (const int interruptions = interruptions_.load(); interruptions > handled_interruptions) {
            // Only a first interruption keeps a recording; a second (or a
            // recording not yet under way) cancels.
            const bool keep_recordings = handled_interruptions == 0 && interruptions == 1;
            handled_interruptions = interruptions;
            for (const auto& name : names) {
                const auto task = manager->get_task(name);
                if (task && !is_finished_status(task->status) &&
                    !(keep_recordings && task->live && manager->stop_and_keep(name)))
                    manager->cancel_task(name);
            }
        }
        // The task limit holds: the others wait for a free slot, as in the window.
        manager->start_waiting_tasks(manager->get_all_tasks());
        for (const auto& name : names) {
            if (ended.contains(name))
                continue;
            auto task = manager->get_task(name);
            if (!task && last_seen.contains(name)) {
                // A cancelled task leaves the registry at once.
                task = last_seen.at(name);
                task->status = TaskStatus::CANCELLED;
            }
            // A finished task's worker is about to end: waited for briefly, not
            // a whole mailbox round.
            if (!task || !is_finished_status(task->status) || !manager->wait_for_worker(name, 20ms))
                continue;
            view.finished(*task);
            ended[name] = task->status;
        }
    }
    mailbox_ = nullptr;
    if (const auto checked = ffmpeg->checked_executable())
        memo.remember(*checked);
    const auto any = [&](TaskStatus status) {
        return std::any_of(ended.begin(), ended.end(), [&](const auto& entry) { return entry.second == status; });
    };
    if (handled_interruptions > 0 && any(TaskStatus::CANCELLED))
        return EXIT_INTERRUPTED;
    return failed || any(TaskStatus::FAILED) || any(TaskStatus::CANCELLED) ? EXIT_FAILED : EXIT_OK;
}

} // namespace larkspan::cli
