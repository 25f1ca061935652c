// The working half of the main window: the task list with its cards, the
// selection, the detail pane, updates from the engine and the task actions.
#include "ui/main_window.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "ui/address_text.h"
#include "ui/close_plan.h"
#include "ui/list_actions_bar.h"
#include "ui/task_actions.h"
#include "ui/task_card.h"
#include "ui/task_update_signal.h"
#include "ui/ui_text.h"
#include "utils/helper.h"
#include "utils/stack_trace.h"
#include "utils/system_error_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>

#include <algorithm>
#include <iostream>
#include <system_error>
#include <unordered_map>

namespace larkspan {

namespace {

bool path_exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

} // namespace

void MainWindow::on_task_created(const QString& m3u8_url, const QString& save_filename, const QString& site_referer,
                                 const QString& page_url, const TaskOptions& options)
{
    const std::string name = _create_and_start_task(m3u8_url, save_filename, site_referer, page_url, options);
    select_task(name);
}

std::string MainWindow::_create_and_start_task(const QString& m3u8_url, const QString& save_filename,
                                               const QString& site_referer, const QString& page_url,
                                               const TaskOptions& options)
{
    const QString url = QString::fromStdString(with_default_scheme(m3u8_url.toStdString()));
    const QString save_name = save_filename.trimmed().isEmpty() ? suggested_save_name(url, QString()) : save_filename;
    const std::string name =
        manager_.create_task(url.toStdString(), save_name.toStdString(), optional_from_qstring(site_referer),
                             optional_from_qstring(page_url), options);
    manager_.register_callback(name, task_update_signal_->make_callback());
    add_task_to_list(name);
    manager_.start_task(name);
    return name;
}

QString MainWindow::_item_name(const QListWidgetItem* item) const
{
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QListWidgetItem* MainWindow::item_for(const std::string& task_name) const
{
    const QString name = QString::fromStdString(task_name);
    for (int row = 0; row < task_list_->count(); ++row) {
        QListWidgetItem* item = task_list_->item(row);
        if (_item_name(item) == name) {
            return item;
        }
    }
    return nullptr;
}

TaskCard* MainWindow::card_for(const std::string& task_name) const
{
    QListWidgetItem* item = item_for(task_name);
    return item ? qobject_cast<TaskCard*>(task_list_->itemWidget(item)) : nullptr;
}

std::optional<TaskInfo> MainWindow::_fresh_task(const std::string& task_name) const
{
    return manager_.get_task(task_name);
}

void MainWindow::add_task_to_list(const std::string& task_name)
{
    _list_tasks({task_name});
}

void MainWindow::_list_tasks(const std::vector<std::string>& names)
{
    for (const std::string& task_name : names) {
        const auto task = manager_.get_task(task_name);
        if (!task) {
            continue;
        }
        _note_status(*task);
        auto* card = new TaskCard(*task);
        connect(card, &TaskCard::action_requested, this,
                [this, task_name](const QString& key) { _on_card_action(task_name, key); });
        auto* item = new QListWidgetItem();
        item->setData(Qt::UserRole, QString::fromStdString(task_name));
        item->setSizeHint(card->sizeHint());
        task_list_->addItem(item);
        task_list_->setItemWidget(item, card);
    }
    _update_task_item_widths();
    _ensure_valid_selection();
}

void MainWindow::update_task_list_display()
{
    _refresh_cards(manager_.get_all_tasks());
}

void MainWindow::_refresh_cards(const std::vector<TaskInfo>& tasks)
{
    std::unordered_map<QString, const TaskInfo*> by_name;
    // The order the tick starts waiting tasks in: the registry's.
    std::unordered_map<const TaskInfo*, std::size_t> queue_places;
    for (const auto& task : tasks) {
        by_name.emplace(QString::fromStdString(task.task_name), &task);
        if (task.status == TaskStatus::WAITING) {
            queue_places.emplace(&task, queue_places.size() + 1);
        }
    }
    for (int row = 0; row < task_list_->count(); ++row) {
        QListWidgetItem* item = task_list_->item(row);
        auto* card = qobject_cast<TaskCard*>(task_list_->itemWidget(item));
        const auto found = by_name.find(_item_name(item));
        if (card && found != by_name.end()) {
            const auto place = queue_places.find(found->second);
            card->update_display(
                *found->second, place == queue_places.end() ? std::nullopt : std::optional<std::size_t>(place->second));
        }
    }
    _update_task_item_widths();
    _sync_card_selection_styles();
    list_actions_->update_from(tasks);
    _update_speed_texts();
}

void MainWindow::_update_task_item_widths()
{
    if (!task_list_) {
        return;
    }
    const int viewport_width = std::max(0, task_list_->viewport()->width());
    if (viewport_width == 0) {
        return;
    }
    const int card_width = std::max(0, viewport_width - _TASK_CARD_RIGHT_GAP);
    for (int row = 0; row < task_list_->count(); ++row) {
        QListWidgetItem* item = task_list_->item(row);
        QWidget* card = task_list_->itemWidget(item);
        if (!card) {
            continue;
        }
        if (card->minimumWidth() != card_width || card->maximumWidth() != card_width) {
            card->setFixedWidth(card_width);
        }
        const QSize hint(card_width, card->sizeHint().height());
        if (item->sizeHint() != hint) {
            item->setSizeHint(hint);
        }
    }
}

void MainWindow::_remove_task_from_list(const std::string& task_name)
{
    seen_status_.erase(task_name);
    QListWidgetItem* item = item_for(task_name);
    if (item) {
        delete task_list_->takeItem(task_list_->row(item));
    }
    if (current_task_name == task_name) {
        current_task_name.reset();
        detail_view_->clear();
    }
    _ensure_valid_selection();
}

void MainWindow::_ensure_valid_selection()
{
    if (task_list_->count() == 0) {
        current_task_name.reset();
        detail_view_->clear();
    } else if (!task_list_->currentItem()) {
        task_list_->setCurrentRow(0);
    }
    _update_empty_hint();
    _sync_card_selection_styles();
}

void MainWindow::_sync_card_selection_styles()
{
    const QListWidgetItem* current = task_list_->currentItem();
    const QString current_name = _item_name(current);
    for (int row = 0; row < task_list_->count(); ++row) {
        QListWidgetItem* item = task_list_->item(row);
        if (auto* card = qobject_cast<TaskCard*>(task_list_->itemWidget(item))) {
            card->set_selected(current != nullptr && _item_name(item) == current_name);
        }
    }
}

void MainWindow::select_task(const std::string& task_name)
{
    if (QListWidgetItem* item = item_for(task_name)) {
        task_list_->setCurrentItem(item);
        on_task_selected(item);
    }
    _sync_card_selection_styles();
}

void MainWindow::on_task_selected(QListWidgetItem* item)
{
    if (!item) {
        return;
    }
    const std::string name = _item_name(item).toStdString();
    current_task_name = name;
    if (const auto task = manager_.get_task(name)) {
        update_task_detail(*task);
    }
    _sync_card_selection_styles();
}

void MainWindow::on_current_item_changed(QListWidgetItem* current, QListWidgetItem* /*previous*/)
{
    if (current) {
        on_task_selected(current);
    }
    _sync_card_selection_styles();
}

void MainWindow::on_task_updated_safe(const TaskInfo& task_info)
{
    try {
        on_task_updated(task_info);
    } catch (const std::exception& e) {
        log_->error("更新任务时出错: {}", e.what());
        std::cerr << "task update failed: " << e.what() << '\n';
        write_stack_trace();
    }
}

// Only the reporting task's card changes with its record: the other cards
// are refreshed by their own updates and by the tick, which keeps an update
// as cheap with two hundred tasks in the list as with one.
void MainWindow::on_task_updated(const TaskInfo& task_info)
{
    _note_status(task_info);
    if (TaskCard* card = card_for(task_info.task_name)) {
        card->update_display(task_info, card->queue_place());
        _update_speed_texts();
    }
    if (current_task_name == task_info.task_name) {
        update_task_detail(task_info);
    }
}

void MainWindow::update_task_detail(const TaskInfo& task_info)
{
    detail_view_->show(task_info);
}

void MainWindow::on_task_context_menu(const QPoint& position)
{
    QListWidgetItem* item = task_list_->itemAt(position);
    if (!item) {
        return;
    }
    const std::string name = _item_name(item).toStdString();
    const auto task = manager_.get_task(name);
    if (!task) {
        return;
    }
    task_list_->setCurrentItem(item);
    on_task_selected(item);
    _sync_card_selection_styles();

    QMenu menu(this);
    TaskFiles files;
    files.temp_dir_exists = path_exists(task->temp_dir);
    files.output_missing = output_missing(*task);
    if (TaskCard* card = card_for(name)) {
        card->recheck_file(); // the card says so too, should the file have gone just now
    }
    const std::vector<MenuEntry> entries = menu_entries(*task, files);
    if (entries.empty()) {
        return;
    }
    for (const MenuEntry& entry : entries) {
        QAction* action = menu.addAction(tr_text(entry.key));
        action->setData(QString::fromLatin1(entry.key));
        action->setEnabled(entry.enabled);
    }
    QAction* chosen = menu.exec(task_list_->viewport()->mapToGlobal(position));
    if (chosen) {
        _run_menu_action(chosen->data().toString(), name);
    }
}

// The menu ran an event loop: the task may have moved on or gone, so every
// action works from a fresh record.
void MainWindow::_run_menu_action(const QString& action_key, const std::string& task_name)
{
    const auto task = _fresh_task(task_name);
    if (!task) {
        return;
    }
    if (action_key == QLatin1String("cancel_download")) {
        _cancel_task_asking(*task);
    } else if (action_key == QLatin1String("stop_recording")) {
        stop_and_keep(task_name);
        update_task_list_display();
    } else if (action_key == QLatin1String("pause")) {
        _pause_task(task_name);
    } else if (action_key == QLatin1String("resume")) {
        _resume_task(task_name);
    } else if (action_key == QLatin1String("continue_recording")) {
        _download_again(*task, true);
    } else if (action_key == QLatin1String("remove_from_list")) {
        _remove_finished_task(task_name);
    } else if (action_key == QLatin1String("copy_address")) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(task->m3u8_url));
    } else if (action_key == QLatin1String("copy_error")) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(task->error_message));
    } else if (action_key == QLatin1String("redownload")) {
        _redownload_task(*task);
    } else if (action_key == QLatin1String("play")) {
        if (path_exists(task->output_file)) {
            _open_path_in_file_manager(task->output_file, false);
        } else {
            _warn(tr_text("file_not_found"));
        }
    } else if (action_key == QLatin1String("open_containing_folder")) {
        if (path_exists(task->output_file)) {
            _open_path_in_file_manager(task->output_file, true);
        } else {
            on_open_folder();
        }
    } else if (action_key == QLatin1String("open_temp_folder")) {
        if (path_exists(task->temp_dir)) {
            _open_path_in_file_manager(task->temp_dir, false);
        }
    }
}

// A recording asks whether to keep what it has; anything else whether to cancel.
void MainWindow::_cancel_task_asking(const TaskInfo& task)
{
    const std::string& name = task.task_name;
    if (is_recording(task)) {
        const int answer =
            _ask(tr_text("confirm_cancel_recording"), {{"stop_and_keep", QMessageBox::AcceptRole},
                                                       {"discard_recording", QMessageBox::DestructiveRole},
                                                       {"keep_recording", QMessageBox::RejectRole}});
        if (answer == 0) {
            stop_and_keep(name);
            update_task_list_display();
        } else if (answer == 1 && manager_.cancel_task(name)) {
            _remove_task_from_list(name);
        }
        return;
    }
    if (_ask(tr_text("confirm_cancel"),
             {{"cancel_download", QMessageBox::DestructiveRole}, {"keep_downloading", QMessageBox::RejectRole}}) == 0 &&
        manager_.cancel_task(name)) {
        _remove_task_from_list(name);
    }
}

void MainWindow::_redownload_task(const TaskInfo& task_info)
{
    bool delete_old = false;
    if (task_info.status == TaskStatus::COMPLETED && path_exists(task_info.output_file)) {
        // Escape or closing the box backs out: nothing is downloaded.
        const int answer = _ask(tr_text("keep_or_delete"), {{"keep_old_video", QMessageBox::AcceptRole},
                                                            {"delete_old_video", QMessageBox::DestructiveRole},
                                                            {"dont_redownload", QMessageBox::RejectRole}});
        if (answer != 0 && answer != 1) {
            return;
        }
        delete_old = answer == 1;
    }
    // The question ran an event loop; act on the task as it is now.
    const auto task = _fresh_task(task_info.task_name);
    if (!task) {
        return;
    }
    if (delete_old && path_exists(task->output_file)) {
        std::error_code ec;
        std::filesystem::remove(task->output_file, ec);
        if (ec) {
            log_->warn("删除旧视频失败: {} ({})", path_to_utf8(task->output_file), ec.message());
            _warn(tr_text("delete_old_video_failed", {{"error", system_error_text(ec)}}));
        }
    }
    if (is_finished_status(task->status)) {
        _download_again(*task, false);
        return;
    }
    manager_.cancel_task(task->task_name);
    _remove_task_from_list(task->task_name);
    const std::string name =
        _create_and_start_task(QString::fromStdString(task->m3u8_url), QString::fromStdString(task->save_filename),
                               qstring_from_optional(task->site_referer), qstring_from_optional(task->page_url),
                               TaskOptions{task->duration_limit});
    select_task(name);
}

} // namespace larkspan
