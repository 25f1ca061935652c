// A recording in the main window: its card, its menu, cancelling it and
// quitting while it runs. The engine's stop_and_keep and wait_for_worker
// are replaced by recorders that keep their contract (true: the recording is
// being finalised; the worker ends later).
#include "main_window_fixture.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "support/log_capture.h"
#include "ui/elided_label.h"
#include "ui/task_card.h"
#include "ui/task_texts.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

#include <chrono>

namespace larkspan::test {
namespace {

class LiveRecordingTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        window_->stop_and_keep = [this](const std::string& name) {
            stopped_.push_back(name);
            return stop_answer_;
        };
        window_->wait_for_worker = [this](const std::string& name, std::chrono::milliseconds) {
            waited_.push_back(name);
            seen_while_waiting_ = window_->speed_label()->text();
            return --worker_polls_left_ <= 0;
        };
        live_ = add_idle_task("keynote");
        drive(live_, [](TaskInfo& t) {
            t.status = TaskStatus::DOWNLOADING;
            t.live = true;
            t.progress = 98;
            t.recorded_seconds = 134;
            t.bytes_done = 50'646'220;
            t.speed = 180 * 1024;
        });
    }

    std::string live_;
    std::vector<std::string> stopped_;
    std::vector<std::string> waited_;
    QString seen_while_waiting_;
    bool stop_answer_ = true;
    int worker_polls_left_ = 3;
};

TEST_F(LiveRecordingTest, TheCardShowsTheRecordingAndTheMenuOffersToStopIt)
{
    TaskCard* card = window_->card_for(live_);
    ASSERT_NE(card, nullptr);
    // The catalogue's line begins with the dot, which the card shows apart, in red.
    const QString line = QString::fromStdString(i18n()("recording_status", {{"time", "02:14"}, {"size", "48.3 MB"}}));
    EXPECT_FALSE(card->recording_dot->isHidden());
    EXPECT_TRUE(card->recording_dot->styleSheet().contains(QLatin1String(TaskCard::_RECORDING_DOT)));
    EXPECT_EQ(card->recording_dot->text() + QLatin1Char(' ') + card->status_label->text(), line);
    EXPECT_TRUE(card->percent_label->text().isEmpty()) << "no percentage for a stream without an end";
    EXPECT_EQ(card->amounts_label->full_text(), QStringLiteral("180.0 KB/s"));

    choose_in_next_menu(tr_key("stop_recording"));
    open_menu_for(live_);
    ASSERT_FALSE(last_menu_.empty());
    EXPECT_EQ(last_menu_.front(), std::make_pair(tr_key("stop_recording"), true));
    EXPECT_EQ(stopped_, std::vector<std::string>{live_});
    EXPECT_NE(window_->item_for(live_), nullptr) << "the card stays while the file is finished";

    // A download that is not live has nothing to stop: it can be paused.
    const auto plain = add_idle_task("plain");
    drive(plain, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    choose_in_next_menu(QString());
    open_menu_for(plain);
    EXPECT_EQ(last_menu_.front().first, tr_key("pause"));
}

TEST_F(LiveRecordingTest, CancellingARecordingAsksWhatToDoWithIt)
{
    answer_next_box(tr_key("keep_recording"));
    choose_in_next_menu(tr_key("cancel_download"));
    open_menu_for(live_);
    EXPECT_EQ(last_box_text_, tr_key("confirm_cancel_recording"));
    EXPECT_TRUE(stopped_.empty());
    EXPECT_EQ(manager_->get_task(live_)->status, TaskStatus::DOWNLOADING);

    answer_next_box(tr_key("stop_and_keep"));
    choose_in_next_menu(tr_key("cancel_download"));
    open_menu_for(live_);
    EXPECT_EQ(stopped_, std::vector<std::string>{live_});
    EXPECT_TRUE(manager_->get_task(live_).has_value()) << "kept, not cancelled";

    answer_next_box(tr_key("discard_recording"));
    choose_in_next_menu(tr_key("cancel_download"));
    open_menu_for(live_);
    EXPECT_FALSE(manager_->get_task(live_).has_value());
    EXPECT_EQ(window_->item_for(live_), nullptr);
}

TEST_F(LiveRecordingTest, QuittingStopsAndKeepsTheRecordingAndWaitsForItsFile)
{
    const auto plain = add_idle_task("plain");
    drive(plain, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    LogCapture log(get_logger("MainWindow"));

    answer_boxes({tr_key("keep_recording")});
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(box_texts_, std::vector<QString>{tr_key("confirm_exit_recording")});
    EXPECT_TRUE(stopped_.empty());
    EXPECT_TRUE(window_->isVisible());

    // Refusing the downloads' question leaves the recording running too.
    answer_boxes({tr_key("stop_and_keep"), tr_key("keep_running")});
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(box_texts_, (std::vector<QString>{tr_key("confirm_exit_recording"), tr_key("confirm_exit")}));
    EXPECT_TRUE(stopped_.empty());

    answer_boxes({tr_key("stop_and_keep"), tr_key("cancel_and_quit")});
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(stopped_, std::vector<std::string>{live_});
    EXPECT_EQ(waited_, std::vector<std::string>(3, live_)) << "waited until the worker ended";
    EXPECT_EQ(seen_while_waiting_, tr_key("finishing_recordings"));
    const auto cancelled = manager_->get_task(plain);
    EXPECT_TRUE(!cancelled || cancelled->status == TaskStatus::CANCELLED) << "the download was cancelled";
    EXPECT_TRUE(log.sink().contains("退出前等待 1 个录制完成保存"));
    EXPECT_TRUE(log.sink().contains("录制已保存"));
}

TEST_F(LiveRecordingTest, TheWaitBeforeQuittingIsBounded)
{
    worker_polls_left_ = 1'000'000;
    window_->recording_exit_wait = std::chrono::milliseconds(300);
    LogCapture log(get_logger("MainWindow"));
    answer_next_box(tr_key("stop_and_keep"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(window_->close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log.sink().contains("等待录制保存超时"));
}

TEST_F(LiveRecordingTest, DiscardingOnQuitCancelsTheRecording)
{
    answer_next_box(tr_key("discard_recording"));
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(stopped_.empty());
    EXPECT_FALSE(manager_->get_task(live_).has_value());
    EXPECT_TRUE(waited_.empty());
}

// A recording that was stopped (or reached its limit) is writing its file:
// quitting asks nothing about it and waits for it.
TEST_F(LiveRecordingTest, ARecordingBeingFinishedIsWaitedForUnasked)
{
    drive(live_, [](TaskInfo& t) { t.status = TaskStatus::MERGING; });
    answer_next_box(QString());
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(last_box_text_.isEmpty()) << "no question";
    EXPECT_EQ(waited_, std::vector<std::string>(3, live_));
}

} // namespace
} // namespace larkspan::test
