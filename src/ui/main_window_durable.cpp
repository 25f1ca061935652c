// Tasks that outlive the window: bringing them back at start, pausing and
// resuming, running a finished one again, and clearing the history.
#include "ui/main_window.h"

#include "config/config_manager.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "ui/list_actions_bar.h"
#include "ui/task_card.h"
#include "ui/task_update_signal.h"
#include "ui/ui_text.h"

#include <QListWidget>

#include <nlohmann/json.hpp>

namespace larkspan {

std::vector<std::string> MainWindow::restore_tasks(bool resume_unfinished)
{
    const std::vector<std::string> names = manager_.restore_tasks(resume_unfinished);
    // The downloads the last quit paused go on, as that quit promised,
    // unless nothing is to go on by itself.
    const auto noted = config_manager().get(RESUME_AFTER_QUIT_KEY);
    if (noted.is_array() && !noted.empty()) {
        for (const auto& name : noted) {
            if (resume_unfinished && name.is_string()) {
                manager_.resume_task(name.get<std::string>());
            }
        }
        config_manager().set(RESUME_AFTER_QUIT_KEY, nlohmann::ordered_json::array());
    }
    for (const std::string& name : names) {
        manager_.register_callback(name, task_update_signal_->make_callback());
    }
    _list_tasks(names);
    update_task_list_display();
    return names;
}

void MainWindow::_pause_for_quit(const std::vector<std::string>& names)
{
    auto paused = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        // One the engine cannot pause ends with the process, interrupted,
        // and comes back as such.
        if (manager_.pause_task(name)) {
            paused.push_back(name);
        }
    }
    if (!paused.empty()) {
        config_manager().set(RESUME_AFTER_QUIT_KEY, paused);
    }
}

void MainWindow::_on_card_action(const std::string& task_name, const QString& action_key)
{
    _run_menu_action(action_key, task_name);
}

void MainWindow::_pause_task(const std::string& task_name)
{
    if (!manager_.pause_task(task_name)) {
        log_->warn("无法暂停任务: {}", task_name);
    }
    update_task_list_display();
}

void MainWindow::_resume_task(const std::string& task_name)
{
    if (!manager_.resume_task(task_name)) {
        log_->warn("无法继续任务: {}", task_name);
    }
    update_task_list_display();
}

void MainWindow::pause_all()
{
    manager_.pause_all();
    update_task_list_display();
}

// The tick starts the resumed tasks within the limit.
void MainWindow::resume_all()
{
    manager_.resume_all();
    update_task_list_display();
}

void MainWindow::clear_finished()
{
    const std::size_t removed = manager_.clear_finished();
    std::vector<std::string> gone;
    for (int row = 0; row < task_list_->count(); ++row) {
        const std::string name = _item_name(task_list_->item(row)).toStdString();
        if (!manager_.get_task(name)) {
            gone.push_back(name);
        }
    }
    for (const std::string& name : gone) {
        _remove_task_from_list(name);
    }
    log_->info("清除了 {} 个已结束的任务", removed);
    list_actions_->update_from(manager_.get_all_tasks());
}

void MainWindow::_download_again(const TaskInfo& task, bool continue_recording)
{
    const auto again =
        continue_recording ? manager_.continue_recording(task.task_name) : manager_.download_again(task.task_name);
    std::string name;
    if (again) {
        name = *again;
        manager_.register_callback(name, task_update_signal_->make_callback());
        // The new run takes the old one's place; an interrupted recording
        // stays listed beside its continuation, with the file it kept.
        if (!continue_recording) {
            if (manager_.get_task(task.task_name)) {
                manager_.remove_from_list(task.task_name);
            }
            _remove_task_from_list(task.task_name);
        }
        add_task_to_list(name);
        manager_.start_task(name);
    } else {
        // Nothing the engine could reuse: the same inputs afresh. An
        // interrupted recording stays listed beside its continuation.
        if (!continue_recording) {
            manager_.delete_task(task.task_name);
            _remove_task_from_list(task.task_name);
        }
        name = _create_and_start_task(QString::fromStdString(task.m3u8_url), QString::fromStdString(task.save_filename),
                                      qstring_from_optional(task.site_referer), qstring_from_optional(task.page_url),
                                      TaskOptions{task.duration_limit});
    }
    select_task(name);
}

} // namespace larkspan
