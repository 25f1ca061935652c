#pragma once
// A main window over a registry of its own: tasks are driven through the
// registry's records (no worker runs for them) or, when started, fail fast
// against a closed local port; FFmpeg is never fetched from outside. The
// window's timer does not tick on its own: update_task_display() is the tick.
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "support/temp_dir.h"
#include "task_manager/download_task_manager.h"
#include "ui/download_notifier.h"
#include "ui/main_window.h"

#include <QString>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace larkspan::test {

// A playlist address nobody answers.
inline constexpr const char* DEAD_URL = "http://127.0.0.1:9/stream.m3u8";

// Keeps the notices a window gives, in place of the desktop's service.
class RecordingNotifier : public DownloadNotifier {
public:
    explicit RecordingNotifier(std::vector<DownloadNotice>* notices) : notices_(notices) {}
    void notify(const DownloadNotice& notice) override { notices_->push_back(notice); }

private:
    std::vector<DownloadNotice>* notices_;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The registry's FFmpeg: by default none, and fetching it fails at once.
    virtual std::shared_ptr<FFmpegManager> make_ffmpeg();
    // The registry's options: no store unless a test gives one.
    virtual TaskManagerOptions manager_options();
    // A window over the current registry, wired as SetUp wires it.
    void build_window();

    // Creates a task, wires it to the window and lists it, without starting it.
    std::string add_idle_task(const std::string& save_name);
    // Changes the registered record as the engine would, then notifies.
    void drive(const std::string& name, const std::function<void(TaskInfo&)>& change);
    // Processes events until `done` holds or about five seconds pass.
    bool wait_until(const std::function<bool()>& done);

    // Answers the next message box by clicking the button with this text,
    // remembering the box's text; an empty text closes the box unanswered.
    void answer_next_box(const QString& button_text);
    // Answers the next boxes one after the other, each with its button;
    // their texts go to box_texts_.
    void answer_boxes(const std::vector<QString>& button_texts);
    // The entries of the next context menu (text, enabled); picks the entry
    // with this text, or closes the menu when it is empty.
    void choose_in_next_menu(const QString& entry_text);
    void open_menu_for(const std::string& name);

    TempDir tools_{"larkspan-ui-tools"};
    TempDir downloads_{"larkspan-ui-downloads"};
    std::unique_ptr<DownloadTaskManager> manager_;
    std::unique_ptr<MainWindow> window_;
    std::vector<OpenerCommand> launched_;
    std::vector<DownloadNotice> notices_;
    QString last_box_text_;
    std::vector<QString> box_texts_;
    std::vector<std::vector<QString>> box_buttons_;
    std::vector<std::pair<QString, bool>> last_menu_;
    bool menu_seen_ = false;
    // Pending answers; a poll whose box or menu never came must not answer
    // the next test's.
    std::vector<std::unique_ptr<QTimer>> polls_;
};

QString tr_key(const char* key);

} // namespace larkspan::test
