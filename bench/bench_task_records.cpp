// Engine CPU per finished segment (progress report, running-log line, record
// copy and a UI-like callback), network excluded, at several playlist lengths.
// A flat figure means a copy of a record does not grow with the playlist.
//
// Runs in a HOME of its own, so the user's settings are never touched.
#include "config/config_manager.h"
#include "m3u8_handler/segment_info.h"
#include "task_manager/download_task_manager.h"
#include "utils/helper.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace larkspan;

namespace {

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<SegmentInfo> make_segments(std::size_t count)
{
    std::vector<SegmentInfo> segments(count);
    for (std::size_t i = 0; i < count; ++i) {
        segments[i].uri =
            fmt::format("https://cdn.example.com/video/2024/stream_1080p/segment_{:05}.ts?token=abcdef", i);
        segments[i].duration = 4.0;
        segments[i].sequence = i;
    }
    return segments;
}

// What the interface does with each notification: keep the copy and take
// only the running-log lines it has not shown yet.
struct UiLikeReceiver {
    std::size_t shown_lines = 0;
    std::size_t characters = 0;
    void operator()(const TaskInfo& info)
    {
        for (const std::string& line : info.detail_lines.lines_from(shown_lines))
            characters += line.size();
        shown_lines = info.detail_lines.size();
        characters += info.current_segment_name.size() + info.segments.size();
    }
};

struct Figure {
    double micros_per_segment;
    double micros_per_copy_at_end;
};

Figure run_engine(DownloadTaskManager& manager, std::size_t count)
{
    const std::string name = manager.create_task("https://cdn.example.com/video/index.m3u8", "bench");
    UiLikeReceiver receiver;
    manager.register_callback(name, [&receiver](const TaskInfo& info) { receiver(info); });
    const SharedList<SegmentInfo> segments(make_segments(count));
    manager.update_task(name, [&](TaskInfo& task) {
        task.segments = segments;
        task.total_segments = count;
    });

    const double start = cpu_seconds();
    for (std::size_t done = 1; done <= count; ++done)
        manager._report_segment_progress(name, done, count, segments[done - 1].uri);
    const double elapsed = cpu_seconds() - start;

    const int copies = 1000;
    const double copy_start = cpu_seconds();
    std::size_t sink = 0;
    for (int i = 0; i < copies; ++i)
        sink += manager.get_task(name)->detail_lines.size();
    const double copy_elapsed = cpu_seconds() - copy_start;
    if (sink == 0 || receiver.shown_lines != count)
        fmt::print("unexpected result\n");
    manager.delete_task(name);
    return {elapsed / static_cast<double>(count) * 1e6, copy_elapsed / copies * 1e6};
}

// The same work with plain vectors copied per notification, for contrast.
double run_naive(std::size_t count)
{
    const auto segments = make_segments(count);
    std::vector<std::string> lines;
    UiLikeReceiver receiver;
    std::size_t sink = 0;
    const double start = cpu_seconds();
    for (std::size_t done = 1; done <= count; ++done) {
        lines.push_back(fmt::format("已下载 {}（{}/{}）", segments[done - 1].uri.substr(40), done, count));
        const std::vector<std::string> lines_copy = lines;
        const std::vector<SegmentInfo> segments_copy = segments;
        sink += lines_copy.size() + segments_copy.size();
    }
    const double elapsed = cpu_seconds() - start;
    return sink == 0 ? 0 : elapsed / static_cast<double>(count) * 1e6;
}

} // namespace

int main()
{
    const fs::path home =
        fs::temp_directory_path() / fmt::format("lk-bench-home-{}", static_cast<long>(std::time(nullptr)));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    config_manager().set("download_dir", path_to_utf8(home / "downloads"));

    {
        DownloadTaskManager manager;
        run_engine(manager, 100); // warm-up: catalogue lookups, first allocations
        fmt::print("{:>10} {:>22} {:>24} {:>26}\n", "segments", "engine us/segment", "copy us (full record)",
                   "naive vectors us/segment");
        for (std::size_t count : {100u, 2000u, 20000u}) {
            const Figure figure = run_engine(manager, count);
            const std::string naive = count <= 2000 ? fmt::format("{:.2f}", run_naive(count)) : "(skipped)";
            fmt::print("{:>10} {:>22.2f} {:>24.3f} {:>26}\n", count, figure.micros_per_segment,
                       figure.micros_per_copy_at_end, naive);
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
