#include "main_window_fixture.h"

#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "ui/task_update_signal.h"
#include "utils/helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace larkspan::test {

QString tr_key(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

std::shared_ptr<FFmpegManager> MainWindowTest::make_ffmpeg()
{
    FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = tools_.path();
    ffmpeg_options.download_url = "http://127.0.0.1:9/ffmpeg.zip";
    ffmpeg_options.digest_url = "http://127.0.0.1:9/ffmpeg.zip.sha256";
    ffmpeg_options.search_path = "";
    return std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, ffmpeg_options);
}

TaskManagerOptions MainWindowTest::manager_options()
{
    TaskManagerOptions options;
    options.ffmpeg_manager = make_ffmpeg();
    return options;
}

void MainWindowTest::SetUp()
{
    config_manager().set_multiple({{"download_dir", path_to_utf8(downloads_.path())}, {"concurrent_tasks", 3}});
    manager_ = std::make_unique<DownloadTaskManager>(manager_options());
    build_window();
}

void MainWindowTest::build_window()
{
    window_ = std::make_unique<MainWindow>(manager_.get());
    // The window's own 1-s tick would start the idle tasks (a dead address)
    // whenever a slow run let it fire; the timer stays active, and tests
    // tick by calling update_task_display() themselves.
    QObject::disconnect(window_->update_timer(), &QTimer::timeout, window_.get(), &MainWindow::update_task_display);
    window_->opener_launcher = [this](const OpenerCommand& command, const OpenFailureHandler&) {
        launched_.push_back(command);
    };
    window_->set_notifier(std::make_unique<RecordingNotifier>(&notices_));
    // The offscreen screen is small (800 x 600); these tests want the full body.
    window_->fit_to_screen(QRect(0, 0, 1920, 1080));
    window_->show();
    QApplication::processEvents();
}

void MainWindowTest::TearDown()
{
    polls_.clear();
    window_.reset();
    manager_.reset();
}

std::string MainWindowTest::add_idle_task(const std::string& save_name)
{
    const std::string name = manager_->create_task(DEAD_URL, save_name);
    manager_->register_callback(name, window_->task_update_signal()->make_callback());
    window_->add_task_to_list(name);
    return name;
}

void MainWindowTest::drive(const std::string& name, const std::function<void(TaskInfo&)>& change)
{
    ASSERT_TRUE(manager_->update_task(name, change));
    QApplication::processEvents();
}

bool MainWindowTest::wait_until(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 5000);
}

void MainWindowTest::answer_next_box(const QString& button_text)
{
    auto* poll = polls_.emplace_back(std::make_unique<QTimer>()).get();
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, button_text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        poll->stop();
        last_box_text_ = box->text();
        for (QAbstractButton* button : box->buttons()) {
            if (!button_text.isEmpty() && button->text() == button_text) {
                button->click();
                return;
            }
        }
        box->reject();
    });
    poll->start(5);
}

void MainWindowTest::answer_boxes(const std::vector<QString>& button_texts)
{
    box_texts_.clear();
    box_buttons_.clear();
    auto* poll = polls_.emplace_back(std::make_unique<QTimer>()).get();
    auto answered = std::make_shared<std::size_t>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, button_texts, answered] {
        // Marked rather than remembered: a later box may reuse an earlier one's address.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool()) {
            return;
        }
        box->setProperty("answered", true);
        const QString wanted = button_texts.at((*answered)++);
        if (*answered == button_texts.size()) {
            poll->stop();
        }
        box_texts_.push_back(box->text());
        auto& buttons = box_buttons_.emplace_back();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            buttons.push_back(button->text());
            if (!wanted.isEmpty() && button->text() == wanted) {
                chosen = button;
            }
        }
        if (chosen) {
            chosen->click();
        } else {
            box->reject();
        }
    });
    poll->start(5);
}

void MainWindowTest::choose_in_next_menu(const QString& entry_text)
{
    menu_seen_ = false;
    last_menu_.clear();
    auto* poll = polls_.emplace_back(std::make_unique<QTimer>()).get();
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, entry_text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            return;
        }
        poll->stop();
        menu_seen_ = true;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            last_menu_.emplace_back(action->text(), action->isEnabled());
            if (!entry_text.isEmpty() && action->text() == entry_text) {
                chosen = action;
            }
        }
        if (chosen && chosen->isEnabled()) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    poll->start(5);
}

void MainWindowTest::open_menu_for(const std::string& name)
{
    QListWidgetItem* item = window_->item_for(name);
    ASSERT_NE(item, nullptr);
    window_->on_task_context_menu(window_->task_list()->visualItemRect(item).center());
}

} // namespace larkspan::test
