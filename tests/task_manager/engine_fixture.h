#pragma once
// Shared set-up of the engine tests: a download folder of the test's own,
// settings written through the process-wide store (the test's HOME is a fresh
// folder), FFmpeg managers pointed at the system's FFmpeg or at nothing, and
// waiting for task states.
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "support/ffmpeg_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "task_manager/download_task_manager.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace larkspan::test {

// Records every copy that the callbacks of one task receive.
class TaskRecorder {
public:
    TaskCallback callback()
    {
        return [this](const TaskInfo& info) {
            std::lock_guard lock(mutex_);
            seen_.push_back(info);
            changed_.notify_all();
        };
    }
    std::vector<TaskInfo> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<TaskStatus> statuses()
    {
        std::vector<TaskStatus> result;
        for (const auto& info : seen()) {
            if (result.empty() || result.back() != info.status)
                result.push_back(info.status);
        }
        return result;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TaskInfo> seen_;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_manager().set_multiple({{"download_dir", path_to_utf8(downloads.path())},
                                       {"concurrent_tasks", 1},
                                       {"concurrent_segments", 3},
                                       {"max_retries", 0}});
        capture = std::make_unique<LogCapture>(get_logger("DownloadTaskManager"));
        log = &capture->sink();
    }
    void TearDown() override { capture.reset(); }

    // The system's FFmpeg, installed in a tools folder of the test's own.
    std::shared_ptr<FFmpegManager> working_ffmpeg()
    {
        const auto ffmpeg = system_ffmpeg();
        if (ffmpeg.empty())
            ADD_FAILURE() << "no ffmpeg on this system";
        std::error_code ec;
        std::filesystem::create_symlink(ffmpeg, tools.path() / "ffmpeg", ec);
        FFmpegManagerOptions options;
        options.tools_dir = tools.path();
        options.executable_name = "ffmpeg";
        return std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, options);
    }

    // No FFmpeg, and its download fails at once (a refused local address).
    std::shared_ptr<FFmpegManager> missing_ffmpeg()
    {
        FFmpegManagerOptions options;
        options.tools_dir = tools.path() / "none";
        options.executable_name = "ffmpeg";
        options.download_url = "http://127.0.0.1:1/ffmpeg.zip";
        options.digest_url = "http://127.0.0.1:1/ffmpeg.zip.sha256";
        options.search_path = ""; // nor one of the system's to fall back to
        return std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, options);
    }

    std::unique_ptr<DownloadTaskManager> make_manager(std::shared_ptr<FFmpegManager> ffmpeg = nullptr,
                                                      TaskManagerOptions options = {})
    {
        options.ffmpeg_manager = ffmpeg ? std::move(ffmpeg) : working_ffmpeg();
        return std::make_unique<DownloadTaskManager>(std::move(options));
    }

    // Polls the registry until the predicate holds for the task's copy.
    static TaskInfo wait_for(DownloadTaskManager& manager, const std::string& name,
                             const std::function<bool(const TaskInfo&)>& predicate,
                             std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto task = manager.get_task(name);
            if (task && predicate(*task))
                return *task;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting for task " << name;
                return task.value_or(TaskInfo{});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits for the end of the run and of its worker thread (clean-up included).
    static TaskInfo wait_until_finished(DownloadTaskManager& manager, const std::string& name)
    {
        wait_for(manager, name, [](const TaskInfo& t) { return is_finished_status(t.status); });
        return wait_for(manager, name, [&](const TaskInfo&) { return !manager.side_entries(name).thread; });
    }

    TempDir downloads{"lk-task-downloads"};
    TempDir tools{"lk-task-tools"};
    std::unique_ptr<LogCapture> capture;
    CaptureSink* log = nullptr; // the manager's log lines
};

} // namespace larkspan::test
