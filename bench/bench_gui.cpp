// Responsiveness of the main window while one task reports segments fast.
//
// A real MainWindow (offscreen) lists 50 idle tasks and one downloading task
// whose records the engine's own reporters advance from a worker thread, one
// segment at a time, as a fast local download would. Meanwhile a 1 ms probe
// timer on the GUI thread measures how long the event loop ever went without
// turning, and the GUI thread's CPU time is read before and after.
//
// Usage: bench_gui [segments-per-second]   (default 2000)
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "task_manager/download_task_manager.h"
#include "ui/main_window.h"
#include "ui/task_card.h"
#include "ui/task_update_signal.h"
#include "utils/helper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsEffect>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace larkspan;
using Clock = std::chrono::steady_clock;

namespace {

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Longest gap between two turns of the GUI event loop, seen by a 1 ms timer.
class StallProbe {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            longest_ = std::max(longest_, gap);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// GUI CPU per millisecond of an idle event loop with the probe running, taken
// off every run's figure so that only the work for the updates remains.
double idle_cpu_per_ms = 0;

void measure_idle()
{
    StallProbe probe;
    probe.start();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    const double cpu_before = thread_cpu_ms();
    const auto start = Clock::now();
    loop.exec();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    idle_cpu_per_ms = (thread_cpu_ms() - cpu_before) / wall;
    std::printf("idle loop with the probe: %.1f%% of a core, longest stall %.1f ms\n", idle_cpu_per_ms * 100,
                probe.stop());
}

struct RunResult {
    double longest_stall_ms;
    double gui_cpu_ms;
    int delivered_updates;
    double wall_ms;
};

RunResult run(MainWindow& window, DownloadTaskManager& manager, std::size_t segments, double rate)
{
    const std::string name = manager.create_task("http://127.0.0.1:9/long.m3u8", "ten-hour-recording");
    manager.register_callback(name, window.task_update_signal()->make_callback());
    window.add_task_to_list(name);
    manager.update_task(name, [segments](TaskInfo& task) {
        task.status = TaskStatus::DOWNLOADING;
        task.progress = 2;
        task.total_segments = segments;
    });
    window.select_task(name);
    QApplication::processEvents();

    int delivered = 0;
    auto connection = QObject::connect(window.task_update_signal(), &TaskUpdateSignal::task_updated,
                                       [&](const TaskInfo&) { ++delivered; });
    std::atomic<bool> done{false};
    StallProbe probe;
    probe.start();
    const double cpu_before = thread_cpu_ms();
    const auto wall_start = Clock::now();

    std::thread worker([&] {
        const auto period = std::chrono::duration<double>(1.0 / rate);
        const auto start = Clock::now();
        for (std::size_t i = 1; i <= segments; ++i) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * i));
            manager._report_speed(name, 4.0 * 1024 * 1024);
            manager._report_segment_progress(name, i, segments,
                                             "http://127.0.0.1/media/segment_" + std::to_string(i) + ".ts");
        }
        done = true;
    });
    TaskCard* card = window.card_for(name);
    QEventLoop loop;
    QTimer finished;
    QObject::connect(&finished, &QTimer::timeout, [&] {
        if (done && card->percent_label->text() == QStringLiteral("98%")) {
            loop.quit();
        }
    });
    finished.start(10);
    loop.exec();
    const double cpu = thread_cpu_ms() - cpu_before;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall_start).count();
    const double stall = probe.stop();
    worker.join();
    QObject::disconnect(connection);

    const int lines = window.task_detail()->document()->blockCount() - 1;
    if (lines != static_cast<int>(segments) + 3) {
        std::fprintf(stderr, "detail pane has %d lines, expected %zu\n", lines, segments + 3);
    }
    return {stall, cpu - idle_cpu_per_ms * wall, delivered, wall};
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const double rate = argc > 1 ? std::atof(argv[1]) : 2000.0;

    FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = path_from_utf8((home.path() + "/tools").toStdString());
    ffmpeg_options.download_url = "http://127.0.0.1:9/ffmpeg.zip";
    TaskManagerOptions options;
    options.ffmpeg_manager = std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, ffmpeg_options);
    // One running task fills the limit, so the tick starts none of the idle ones.
    config_manager().set("concurrent_tasks", 1);
    DownloadTaskManager manager(options);

    MainWindow window(&manager);
    window.show();
    for (int i = 0; i < 50; ++i) {
        const std::string name = manager.create_task("http://127.0.0.1:9/other.m3u8", "other-" + std::to_string(i));
        manager.register_callback(name, window.task_update_signal()->make_callback());
        window.add_task_to_list(name);
    }
    QApplication::processEvents();
    if (qEnvironmentVariableIsSet("BENCH_NO_SHADOW")) {
        window.centralWidget()->setGraphicsEffect(nullptr);
    }
    measure_idle();
    std::printf("segments/s: %.0f; 50 other tasks listed; the downloading task is shown in the detail pane\n", rate);
    std::printf("%10s %14s %14s %16s %18s %12s\n", "segments", "longest stall", "GUI CPU (net)", "CPU per segment",
                "redraws delivered", "CPU/redraw");
    for (std::size_t segments : {100u, 2000u, 20000u}) {
        const RunResult r = run(window, manager, segments, rate);
        std::printf("%10zu %11.1f ms %11.1f ms %13.1f us %18d %9.1f us\n", segments, r.longest_stall_ms, r.gui_cpu_ms,
                    r.gui_cpu_ms * 1000.0 / static_cast<double>(segments), r.delivered_updates,
                    r.gui_cpu_ms * 1000.0 / std::max(1, r.delivered_updates));
        std::fflush(stdout);
    }

    // Switching to the long task rewrites the pane once with its whole log.
    QListWidget* list = window.task_list();
    const std::string long_task = list->item(list->count() - 1)->data(Qt::UserRole).toString().toStdString();
    window.select_task(list->item(0)->data(Qt::UserRole).toString().toStdString());
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    window.select_task(long_task);
    QApplication::processEvents();
    std::printf("selecting the 20,000-segment task (whole pane rewritten): %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    // Work the pane may leave for later turns of the loop counts as well.
    StallProbe after_select;
    after_select.start();
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    const QScrollBar* bar = window.task_detail()->verticalScrollBar();
    std::printf("longest stall in the 500 ms after the selection: %.1f ms; pane at its end: %s\n", after_select.stop(),
                bar->value() == bar->maximum() ? "yes" : "NO");
    timer.restart();
    window.update_task_display();
    std::printf("one tick with %d tasks: %.2f ms\n", list->count(), static_cast<double>(timer.nsecsElapsed()) / 1e6);
    return 0;
}
