// Tasks that outlive the window: pausing and resuming from the card and for
// every task, clearing the finished ones, the history a restart brings back,
// and what quitting keeps for the next start.
#include "main_window_fixture.h"

#include "config/config_manager.h"
#include "support/temp_dir.h"
#include "task_store/task_store.h"
#include "ui/elided_label.h"
#include "ui/list_actions_bar.h"
#include "ui/task_card.h"
#include "utils/helper.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <filesystem>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

class DurableWindowTest : public MainWindowTest {
protected:
    TaskManagerOptions manager_options() override
    {
        TaskManagerOptions options = MainWindowTest::manager_options();
        options.store = store_;
        return options;
    }

    // The next start: registry and window made anew over the same store.
    void restart(bool resume_unfinished)
    {
        polls_.clear();
        window_.reset();
        manager_.reset();
        manager_ = std::make_unique<DownloadTaskManager>(manager_options());
        build_window();
        window_->restore_tasks(resume_unfinished);
    }

    std::vector<std::string> listed() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < window_->task_list()->count(); ++row) {
            names.push_back(window_->task_list()->item(row)->data(Qt::UserRole).toString().toStdString());
        }
        return names;
    }

    TaskStatus status_of(const std::string& name) const
    {
        const auto task = manager_->get_task(name);
        EXPECT_TRUE(task.has_value()) << name;
        return task ? task->status : TaskStatus::CANCELLED;
    }

    TempDir store_dir_{"larkspan-ui-store"};
    std::shared_ptr<TaskStore> store_ = std::make_shared<TaskStore>(store_dir_.path() / "tasks.db");
};

TEST_F(DurableWindowTest, TheHistoryComesBackInOrderAfterARestart)
{
    const fs::path kept = downloads_.path() / "first.mp4";
    write_file(kept, "mp4");
    const auto first = add_idle_task("first");
    drive(first, [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.progress = 100;
        t.output_file = kept;
    });
    const auto second = add_idle_task("second");
    drive(second, [](TaskInfo& t) {
        t.status = TaskStatus::FAILED;
        t.error_message = "HTTP 404";
    });
    const auto third = add_idle_task("third");
    drive(third, [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.progress = 100;
        t.output_file = downloads_.path() / "third.mp4"; // moved away since
    });
    const auto fourth = add_idle_task("fourth");
    drive(fourth, [](TaskInfo& t) { t.progress = 40; });
    ASSERT_TRUE(manager_->pause_task(fourth));
    const auto fifth = add_idle_task("fifth");

    restart(true);
    EXPECT_EQ(listed(), (std::vector<std::string>{first, second, third, fourth, fifth}));
    EXPECT_EQ(status_of(first), TaskStatus::COMPLETED);
    EXPECT_EQ(status_of(second), TaskStatus::FAILED);
    EXPECT_EQ(status_of(fourth), TaskStatus::PAUSED) << "a paused task stays paused";
    EXPECT_EQ(status_of(fifth), TaskStatus::WAITING);

    TaskCard* moved = window_->card_for(third);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->file_missing());
    EXPECT_EQ(moved->amounts_label->full_text(), tr_key("file_missing"));
    EXPECT_FALSE(window_->card_for(first)->file_missing());
    EXPECT_EQ(window_->card_for(fourth)->status_label->text(), tr_key("paused"));
    EXPECT_EQ(window_->card_for(fourth)->percent_label->text(), QStringLiteral("40%"));
    EXPECT_EQ(window_->card_for(fourth)->action_button->text(), tr_key("resume"));

    // Removing from the list forgets the record, never the file; it stays forgotten.
    choose_in_next_menu(tr_key("remove_from_list"));
    open_menu_for(first);
    EXPECT_TRUE(fs::exists(kept));
    restart(true);
    EXPECT_EQ(listed(), (std::vector<std::string>{second, third, fourth, fifth}));
}

TEST_F(DurableWindowTest, TheCardAndTheListBarPauseResumeAndClear)
{
    const auto waiting = add_idle_task("waiting");
    const auto running = add_idle_task("running");
    drive(running, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    const auto live = add_idle_task("live");
    drive(live, [](TaskInfo& t) {
        t.status = TaskStatus::DOWNLOADING;
        t.live = true;
    });
    const fs::path video = downloads_.path() / "done.mp4";
    write_file(video, "mp4");
    const auto done = add_idle_task("done");
    drive(done, [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.output_file = video;
    });
    window_->update_task_list_display();
    ListActionsBar* bar = window_->list_actions();
    EXPECT_TRUE(bar->pause_all_button->isEnabled());
    EXPECT_FALSE(bar->resume_all_button->isEnabled()) << "nothing paused yet";
    EXPECT_TRUE(bar->clear_finished_button->isEnabled());

    EXPECT_EQ(window_->card_for(live)->action_button->text(), tr_key("stop_recording"));
    EXPECT_TRUE(window_->card_for(done)->action_button->isHidden());
    QPushButton* button = window_->card_for(waiting)->action_button;
    EXPECT_EQ(button->text(), tr_key("pause"));
    button->click();
    QApplication::processEvents();
    EXPECT_EQ(status_of(waiting), TaskStatus::PAUSED);
    EXPECT_EQ(button->text(), tr_key("resume"));
    EXPECT_TRUE(bar->resume_all_button->isEnabled());
    button->click();
    QApplication::processEvents();
    EXPECT_EQ(status_of(waiting), TaskStatus::WAITING);

    bar->pause_all_button->click();
    EXPECT_EQ(status_of(waiting), TaskStatus::PAUSED);
    EXPECT_EQ(status_of(running), TaskStatus::PAUSED);
    EXPECT_EQ(status_of(live), TaskStatus::DOWNLOADING) << "a recording is stopped, never paused";
    EXPECT_EQ(status_of(done), TaskStatus::COMPLETED);
    EXPECT_FALSE(bar->pause_all_button->isEnabled());

    bar->resume_all_button->click();
    EXPECT_EQ(status_of(waiting), TaskStatus::WAITING);
    EXPECT_EQ(status_of(running), TaskStatus::WAITING) << "the tick starts it within the limit";

    bar->clear_finished_button->click();
    EXPECT_FALSE(manager_->get_task(done).has_value());
    EXPECT_EQ(listed(), (std::vector<std::string>{waiting, running, live}));
    EXPECT_TRUE(fs::exists(video));
    EXPECT_FALSE(bar->clear_finished_button->isEnabled());
}

// Download again after a failure takes over what the failed run left, in
// the failed task's place.
TEST_F(DurableWindowTest, DownloadAgainAfterAFailureReusesItsFolder)
{
    const auto failed = add_idle_task("lecture");
    const fs::path kept = downloads_.path() / ".larkspan-partial" / "kept";
    write_file(kept / "segment_0.ts", "bytes");
    drive(failed, [&](TaskInfo& t) {
        t.status = TaskStatus::FAILED;
        t.temp_dir = kept;
        t.progress = 60;
    });
    choose_in_next_menu(tr_key("redownload"));
    open_menu_for(failed);
    ASSERT_EQ(window_->task_list()->count(), 1);
    const std::string fresh = listed().front();
    EXPECT_NE(fresh, failed);
    EXPECT_FALSE(manager_->get_task(failed).has_value());
    EXPECT_EQ(window_->current_task_name, fresh);
    const auto task = manager_->get_task(fresh);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->save_filename, "lecture");
    EXPECT_EQ(task->temp_dir, kept);
    EXPECT_TRUE(fs::exists(kept / "segment_0.ts")) << "what the failed run fetched is kept for the new one";
}

// "Pause and quit" keeps the downloads for the next start, which resumes
// them unless the setting says nothing goes on by itself.
TEST_F(DurableWindowTest, PauseAndQuitGoesOnAtTheNextStart)
{
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume);
        const auto running = add_idle_task("running");
        drive(running, [](TaskInfo& t) {
            t.status = TaskStatus::DOWNLOADING;
            t.progress = 50;
        });
        const auto waiting = add_idle_task("waiting");
        answer_boxes({tr_key("pause_and_quit")});
        EXPECT_TRUE(window_->close());
        EXPECT_EQ(status_of(running), TaskStatus::PAUSED);
        EXPECT_EQ(status_of(waiting), TaskStatus::WAITING) << "waiting tasks are kept as they are";

        restart(resume);
        EXPECT_EQ(status_of(running), resume ? TaskStatus::WAITING : TaskStatus::PAUSED);
        EXPECT_EQ(status_of(waiting), TaskStatus::WAITING);
        EXPECT_EQ(window_->card_for(running)->percent_label->text(), QStringLiteral("50%"));
        EXPECT_EQ(config_manager().get(MainWindow::RESUME_AFTER_QUIT_KEY), nlohmann::ordered_json::array())
            << "used once";
    }
}

TEST_F(DurableWindowTest, CancelDownloadsAndQuitKeepsTheWaitingOnes)
{
    const auto running = add_idle_task("running");
    drive(running, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    const auto paused = add_idle_task("paused");
    ASSERT_TRUE(manager_->pause_task(paused));
    const auto waiting = add_idle_task("waiting");
    answer_boxes({tr_key("cancel_and_quit")});
    EXPECT_TRUE(window_->close());

    restart(true);
    const auto cancelled = manager_->get_task(running);
    EXPECT_TRUE(!cancelled || cancelled->status == TaskStatus::CANCELLED);
    EXPECT_EQ(status_of(paused), TaskStatus::PAUSED);
    EXPECT_EQ(status_of(waiting), TaskStatus::WAITING);
}

} // namespace
} // namespace larkspan::test
