// Closing the main window: what happens to running downloads and recordings.
// A recording cannot be fetched again, so quitting offers to stop and keep it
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

// The values are positions in RECORDING_ANSWERS, as _ask returns an index. Reordering one without
// the other would swap keeping and discarding.
enum RecordingAnswer { STOP_AND_KEEP, DISCARD, KEEP_RECORDING };

const std::vector<std::pair<const char*, QMessageBox::ButtonRole>> RECORDING_ANSWERS{
    {"stop_and_keep", QMessageBox::AcceptRole},
    {"discard_recording", QMessageBox::DestructiveRole},
    {"keep_recording", QMessageBox::RejectRole},
};

} // namespace

bool MainWindow::_settle_tasks_for_close()
{
    const ClosePlan plan = close_plan(manager_.get_all_tasks());
    // Tasks that are already finalising are waited for without a question.
    std::vector<std::string> to_wait_for = plan.finalising;
    if (!plan.recordings.empty()) {
        QString text = tr_text("confirm_exit_recording");
        if (!plan.downloads.empty()) {
            text += QStringLiteral("\n\n") + tr_text("confirm_exit_downloads_too");
        }
        const int answer = _ask(text, RECORDING_ANSWERS);
        // Closing the box gives -1 and counts as keeping the recording. Nothing has been stopped
        // or cancelled up to here.
        if (answer != STOP_AND_KEEP && answer != DISCARD) {
            return false;
        }
        for (const auto& name : plan.recordings) {
            // A recording joins the wait when its stop was accepted; in the other cases it is
            // cancelled.
            if (answer == STOP_AND_KEEP && stop_and_keep(name)) {
                to_wait_for.push_back(name);
            } else {
                manager_.cancel_task(name);
            }
        }
    } else if (!plan.downloads.empty()) {
        // Index 0 is quit_and_cancel; both 1 and -1 leave the window open.
        if (_ask(tr_text("confirm_exit"), {{"quit_and_cancel", QMessageBox::DestructiveRole},
                                           {"keep_downloading", QMessageBox::RejectRole}}) != 0) {
            return false;
        }
    }
    // One yes to the recording question covers the downloads as well, so both branches end up
    // here.
    for (const auto& name : plan.downloads) {
        manager_.cancel_task(name);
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
