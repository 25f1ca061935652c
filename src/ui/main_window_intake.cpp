// Ways in and small conveniences of the main window: keyboard shortcuts, a
// pasted or dropped address, removing a finished task with Delete, and the
// hint in the empty list.
#include "ui/main_window.h"

#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "m3u8_handler/presentation_choice.h"
#include "task_manager/download_task_manager.h"
#include "ui/address_text.h"
#include "ui/new_download_dialog.h"
#include "ui/several_addresses.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QShortcut>

namespace larkspan {

void MainWindow::_install_shortcuts()
{
    auto* new_download = new QShortcut(QKeySequence::New, this);
    connect(new_download, &QShortcut::activated, this, [this] { open_new_download(); });
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, &MainWindow::paste_address);
    auto* remove = new QShortcut(QKeySequence::Delete, this);
    connect(remove, &QShortcut::activated, this, &MainWindow::remove_current_finished_task);
}

void MainWindow::on_new_download()
{
    open_new_download();
}

void MainWindow::open_new_download(const QString& address)
{
    if (new_download_dialog) {
        new_download_dialog->deleteLater();
    }
    auto* dialog = new NewDownloadDialog(this, address);
    new_download_dialog = dialog;
    connect(dialog, &NewDownloadDialog::task_created, this, &MainWindow::on_task_created);
    dialog->exec();
}

void MainWindow::paste_address()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (const QStringList several = clipboard ? addresses_from_text(clipboard->text()) : QStringList();
        !several.isEmpty()) {
        add_several_addresses(several);
        return;
    }
    if (const auto address = clipboard ? address_from_text(clipboard->text()) : std::nullopt) {
        open_new_download(*address);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() != nullptr &&
        (address_from_mime(*event->mimeData()) || !addresses_from_mime(*event->mimeData()).isEmpty())) {
        event->acceptProposedAction();
        return;
    }
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (const QStringList several = event->mimeData() ? addresses_from_mime(*event->mimeData()) : QStringList();
        !several.isEmpty()) {
        event->acceptProposedAction();
        QMetaObject::invokeMethod(
            this, [this, several] { add_several_addresses(several); }, Qt::QueuedConnection);
        return;
    }
    const auto address = event->mimeData() != nullptr ? address_from_mime(*event->mimeData()) : std::nullopt;
    if (!address) {
        QMainWindow::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    // After the drop has ended: the dialog runs an event loop of its own.
    QMetaObject::invokeMethod(
        this, [this, url = *address] { open_new_download(url); }, Qt::QueuedConnection);
}

void MainWindow::add_several_addresses(const QStringList& addresses)
{
    const QString question =
        QString::fromStdString(i18n()("add_several_downloads", {{"count", static_cast<long long>(addresses.size())}}));
    if (_ask(question, {{"confirm", QMessageBox::AcceptRole}, {"cancel", QMessageBox::RejectRole}}) != 0) {
        return;
    }
    // The same options for each: what the settings prefer.
    TaskOptions options;
    options.preferences =
        parse_choice_preferences(config_manager().get_preferred_quality(), config_manager().get_preferred_languages());
    std::string last;
    for (const QString& address : addresses) {
        last = _create_and_start_task(address, QString(), QString(), QString(), options);
    }
    select_task(last);
}

void MainWindow::remove_current_finished_task()
{
    if (!current_task_name) {
        return;
    }
    const auto task = manager_.get_task(*current_task_name);
    if (task && is_finished_status(task->status)) {
        _remove_finished_task(task->task_name);
    }
}

// The record only: the file stays where it is.
void MainWindow::_remove_finished_task(const std::string& task_name)
{
    if (manager_.remove_from_list(task_name)) {
        _remove_task_from_list(task_name);
    }
}

void MainWindow::_update_empty_hint()
{
    empty_hint_->setVisible(task_list_->count() == 0);
}

} // namespace larkspan
