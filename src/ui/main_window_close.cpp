// Closing the main window: what happens to running downloads and recordings.
// Downloads are paused, to go on at the next start, or cancelled. A
// recording cannot be fetched again, so quitting offers to stop and keep it
// and then waits (bounded) until its file is finished.
#include "ui/main_window.h"

#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "ui/close_plan.h"
#include "ui/ui_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>

namespace larkspan {

namespace {

enum RecordingAnswer { STOP_AND_KEEP, DISCARD, KEEP_RECORDING };
enum DownloadAnswer { PAUSE_AND_QUIT, CANCEL_AND_QUIT, KEEP_RUNNING };

const std::vector<std::pair<const char*, QMessageBox::ButtonRole>> RECORDING_ANSWERS{
    {"stop_and_keep", QMessageBox::AcceptRole},
    {"discard_recording", QMessageBox::DestructiveRole},
    {"keep_recording", QMessageBox::RejectRole},
};

const std::vector<std::pair<const char*, QMessageBox::ButtonRole>> DOWNLOAD_ANSWERS{
    {"pause_and_quit", QMessageBox::AcceptRole},
    {"cancel_and_quit", QMessageBox::DestructiveRole},
    {"keep_running", QMessageBox::RejectRole},
};

} // namespace

// Both questions are answered before anything is done, so refusing the
// second leaves everything running. Waiting and paused tasks stay as they
// are: they come back at the next start.
bool MainWindow::_settle_tasks_for_close()
{
    const ClosePlan plan = close_plan(manager_.get_all_tasks());
    int recording_answer = KEEP_RECORDING;
    if (!plan.recordings.empty()) {
        recording_answer = _ask(tr_text("confirm_exit_recording"), RECORDING_ANSWERS);
        if (recording_answer != STOP_AND_KEEP && recording_answer != DISCARD) {
            return false;
        }
    }
    int download_answer = KEEP_RUNNING;
    if (!plan.downloads.empty()) {
        download_answer = _ask(tr_text("confirm_exit"), DOWNLOAD_ANSWERS);
        if (download_answer != PAUSE_AND_QUIT && download_answer != CANCEL_AND_QUIT) {
            return false;
        }
    }
    std::vector<std::string> to_wait_for = plan.finalising;
    for (const auto& name : plan.recordings) {
        if (recording_answer == STOP_AND_KEEP && stop_and_keep(name)) {
            to_wait_for.push_back(name);
        } else {
            manager_.cancel_task(name);
        }
    }
    if (download_answer == PAUSE_AND_QUIT) {
        _pause_for_quit(plan.downloads);
    } else {
        for (const auto& name : plan.downloads) {
            manager_.cancel_task(name);
        }
    }
    if (!to_wait_for.empty()) {
        _wait_for_recordings(to_wait_for);
    }
    return true;
}

void MainWindow::_wait_for_recordings(const std::vector<std::string>& names)
{
    // Set before the first event pass, since closeEvent and _update_status_bar check it during the
    // wait.
    finishing_ = true;
    log_->info("退出前等待 {} 个录制完成保存（最多 {} 毫秒）", names.size(), recording_exit_wait.count());
    centralWidget()->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    speed_label_->setText(tr_text("finishing_recordings"));

    QElapsedTimer elapsed;
    elapsed.start();
    const auto budget = recording_exit_wait;
    std::size_t finished = 0;
    // One budget serves the whole list: if the first recording takes 12 of 15 seconds, 3 are left
    // for the rest. The worker is asked before the clock, so one that ends right at the limit
    // still counts.
    const auto out_of_time = [&] { return std::chrono::milliseconds(elapsed.elapsed()) >= budget; };
    for (const auto& name : names) {
        bool done = false;
        // Short waits between event passes keep the window painted.
        while (!(done = wait_for_worker(name, std::chrono::milliseconds(50))) && !out_of_time()) {
            // Clicks and keys are held back, while painting and the timer carry on.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        }
        if (!done) {
            break;
        }
        ++finished;
    }
    if (finished == names.size()) {
        log_->info("录制已保存，用时 {} 毫秒", elapsed.elapsed());
    } else {
        log_->error("等待录制保存超时（{} 毫秒），{} 个录制未完成", recording_exit_wait.count(),
                    names.size() - finished);
    }
    // The central widget stays disabled, because the caller goes on to close the window even after
    // a timeout.
    QApplication::restoreOverrideCursor();
    finishing_ = false;
}

} // namespace larkspan
