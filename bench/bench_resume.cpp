// Durable downloads: a 2,000-segment VOD (10 workers, 40 ms per request,
// 4 MB/s per connection) killed with SIGKILL at 25 %, 50 % and 90 % of its
// segments, then resumed by a new manager over the same store. Prints the
// time from the restart to the first new segment request, the bytes fetched
// again (against workers x the largest segment), and the killed plus resumed
// time against an uninterrupted run; the store's cost against a run without
// one; and the store's size with 10,000 finished tasks.
//
// The origin and each killed download run in child processes (POSIX only).
#if defined(__unix__) || defined(__APPLE__)
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "task_manager/download_task_manager.h"
#include "task_store/task_store.h"

#include "bench_origin.h"
#include "bench_runs.h"

#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int WORKERS = 10;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts the segment requests and the bytes of their answers; /mark starts a
// new count of requests and notes when the first one after it came.
[[noreturn]] void run_origin(int port_pipe, const bench::Stream& stream)
{
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    std::mutex mutex;
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    std::int64_t first_after_mark = 0;
    bool marked = false;
    server.Get("/index.m3u8", [&](const httplib::Request&, httplib::Response& res) {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
        for (std::size_t i = 0; i < stream.plain.size(); ++i)
            text += "#EXTINF:1.0,\ns_" + std::to_string(i) + ".ts?token=" + std::to_string(now_ns()) + "\n";
        res.set_content(text + "#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
    });
    server.Get(R"(/s_(\d+)\.ts)", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string& body = stream.plain.at(std::stoul(req.matches[1]));
        {
            std::lock_guard lock(mutex);
            ++requests;
            bytes += body.size();
            if (marked && first_after_mark == 0)
                first_after_mark = now_ns();
        }
        bench::serve_paced(body, std::nullopt, res);
    });
    server.Get("/stats", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(std::to_string(requests) + " " + std::to_string(bytes) + " " + std::to_string(first_after_mark),
                        "text/plain");
    });
    server.Get("/mark", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        marked = true;
        first_after_mark = 0;
        res.set_content("ok", "text/plain");
    });
    bench::tell_port(port_pipe, server.bind_to_any_port("127.0.0.1"));
    server.listen_after_bind();
    _exit(0);
}

struct Stats {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    std::int64_t first_after_mark = 0;
};

Stats stats(httplib::Client& client)
{
    Stats s;
    if (auto res = client.Get("/stats"))
        std::sscanf(res->body.c_str(), "%lu %lu %ld", &s.requests, &s.bytes, &s.first_after_mark);
    return s;
}

std::shared_ptr<larkspan::FFmpegManager> ffmpeg_in(const fs::path& home)
{
    larkspan::FFmpegManagerOptions options;
    options.tools_dir = home / "bin";
    options.executable_name = "ffmpeg";
    return std::make_shared<larkspan::FFmpegManager>(larkspan::FFmpegProgressCallback{}, options);
}

// start_task to COMPLETED; false when it failed.
bool run_to_end(larkspan::DownloadTaskManager& manager, const std::string& name)
{
    manager.start_task(name);
    for (;;) {
        std::this_thread::sleep_for(2ms);
        const auto task = manager.get_task(name);
        if (!task || larkspan::is_finished_status(task->status))
            return task && task->status == larkspan::TaskStatus::COMPLETED;
    }
}

double uninterrupted(const fs::path& home, const std::string& url, const fs::path& db)
{
    larkspan::TaskManagerOptions options;
    options.ffmpeg_manager = ffmpeg_in(home);
    if (!db.empty())
        options.store = std::make_shared<larkspan::TaskStore>(db);
    larkspan::DownloadTaskManager manager(options);
    const std::string name = manager.create_task(url, "whole");
    const auto start = Clock::now();
    const bool ok = run_to_end(manager, name);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (const auto task = manager.get_task(name))
        fs::remove(task->output_file);
    manager.delete_task(name);
    return ok ? seconds : -1;
}

void killed_at(const fs::path& home, const std::string& url, httplib::Client& origin, const bench::Stream& stream,
               double fraction, double whole_seconds)
{
    const fs::path db = home / ("killed-" + std::to_string(static_cast<int>(fraction * 100)) + ".db");
    const Stats before = stats(origin);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        larkspan::TaskManagerOptions options;
        options.ffmpeg_manager = ffmpeg_in(home);
        options.store = std::make_shared<larkspan::TaskStore>(db);
        larkspan::DownloadTaskManager manager(options);
        manager.start_task(manager.create_task(url, "killed"));
        std::this_thread::sleep_for(10min);
        _exit(0);
    }
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(stream.plain.size()));
    while (stats(origin).requests - before.requests < wanted)
        std::this_thread::sleep_for(5ms);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const double killed_seconds = std::chrono::duration<double>(Clock::now() - start).count();

    origin.Get("/mark");
    const auto restart = Clock::now();
    larkspan::TaskManagerOptions options;
    options.ffmpeg_manager = ffmpeg_in(home);
    options.store = std::make_shared<larkspan::TaskStore>(db);
    larkspan::DownloadTaskManager manager(options);
    const auto names = manager.restore_tasks(true);
    const bool ok = !names.empty() && run_to_end(manager, names[0]);
    const double resumed_seconds = std::chrono::duration<double>(Clock::now() - restart).count();
    const Stats after = stats(origin);
    const double first_new =
        static_cast<double>(after.first_after_mark -
                            std::chrono::duration_cast<std::chrono::nanoseconds>(restart.time_since_epoch()).count()) /
        1e9;
    std::size_t largest = 0;
    for (const std::string& s : stream.plain)
        largest = std::max(largest, s.size());
    const auto again = static_cast<std::int64_t>(after.bytes - before.bytes) - static_cast<std::int64_t>(stream.bytes);
    std::printf("killed at %2.0f %%: first new request %.3f s after the restart; fetched again %lld bytes "
                "(bound %zu = %d x %zu); killed %.2f s + resumed %.2f s = %.2f s = %.3fx uninterrupted%s\n",
                fraction * 100, first_new, static_cast<long long>(again), WORKERS * largest, WORKERS, largest,
                killed_seconds, resumed_seconds, killed_seconds + resumed_seconds,
                (killed_seconds + resumed_seconds) / whole_seconds, ok ? "" : "  FAILED");
    std::fflush(stdout);
    if (!names.empty()) {
        if (const auto task = manager.get_task(names[0]))
            fs::remove(task->output_file);
    }
}

void store_size(const fs::path& home)
{
    const fs::path db = home / "history.db";
    const auto start = Clock::now();
    {
        larkspan::TaskStore store(db);
        for (int i = 0; i < 10000; ++i) {
            larkspan::StoredTask task;
            task.task_name = "0104_0930" + std::to_string(10000 + i);
            task.m3u8_url = "https://media.example.org/course/lecture-" + std::to_string(i) +
                            "/index.m3u8?token=abcdef0123456789abcdef0123456789";
            task.save_filename = "Lecture " + std::to_string(i);
            task.status = "completed";
            task.progress = 100;
            task.output_file = "/home/someone/Downloads/Lecture " + std::to_string(i) + ".mp4";
            task.bytes_done = 734003200;
            task.options_json = R"({"preferences":{"quality":"best","languages":[]},"request":{"user_agent":)"
                                R"("Mozilla/5.0","headers":[],"secrets":[],"header_order":[]}})";
            task.owner = "window";
            task.created_at = 1767500000 + i;
            task.finished_at = 1767500600 + i;
            store.put_task(task);
        }
        store.flush();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uintmax_t bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = fs::file_size(db.string() + suffix, ec);
        bytes += ec ? 0 : size;
    }
    const auto read_start = Clock::now();
    larkspan::TaskStore store(db);
    const std::size_t count = store.tasks().size();
    std::printf("store with %zu finished tasks: %.2f MB on disk (written in %.2f s, read back in %.3f s)\n", count,
                static_cast<double>(bytes) / 1048576.0, seconds,
                std::chrono::duration<double>(Clock::now() - read_start).count());
    std::fflush(stdout);
}

} // namespace

int main()
{
    const fs::path home = fs::temp_directory_path() / ("larkspan-bench-home-" + std::to_string(getpid()));
    fs::create_directories(home / "bin");
    setenv("HOME", home.c_str(), 1);
    std::printf("making the stream (once)...\n");
    std::fflush(stdout);
    const bench::Stream stream = bench::make_stream("2000x1s", 2000, 1, "160x120", "100k");
    const auto origin = bench::fork_origin([&](int port_fd) { run_origin(port_fd, stream); });
    if (!origin)
        return 1;
    larkspan::config_manager().set_multiple({{"download_dir", (home / "Downloads").string()},
                                             {"concurrent_segments", WORKERS},
                                             {"concurrent_tasks", 1},
                                             {"max_retries", 0}});
    std::error_code ec;
    fs::create_symlink("/usr/bin/ffmpeg", home / "bin" / "ffmpeg", ec);
    const std::string base = "http://127.0.0.1:" + std::to_string(origin->port);
    httplib::Client client("127.0.0.1", origin->port);

    std::printf("%zu segments, %.1f MB, %d workers, %lld ms per request\n", stream.plain.size(),
                static_cast<double>(stream.bytes) / 1048576.0, WORKERS, static_cast<long long>(bench::LATENCY.count()));
    std::vector<double> with_store, without_store;
    for (int i = 0; i < 3; ++i) {
        without_store.push_back(uninterrupted(home, base + "/index.m3u8", {}));
        with_store.push_back(uninterrupted(home, base + "/index.m3u8", home / ("whole-" + std::to_string(i) + ".db")));
    }
    const double whole = bench::median(with_store);
    std::printf("uninterrupted: %.2f s with the store, %.2f s without (median of 3): store cost %+.1f %%\n", whole,
                bench::median(without_store), (whole / bench::median(without_store) - 1) * 100);
    std::fflush(stdout);
    for (const double fraction : {0.25, 0.5, 0.9})
        killed_at(home, base + "/index.m3u8", client, stream, fraction, whole);
    store_size(home);

    bench::stop_origin(*origin);
    fs::remove_all(home, ec);
    std::_Exit(0);
}
#else
#include <cstdio>
int main()
{
    std::puts("bench_resume needs fork(); skipped on this system");
    return 0;
}
#endif
