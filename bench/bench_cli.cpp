// larkspan-dl against the window program's engine path on the S1-like run:
// a 150-segment MPEG-TS stream of about 100 MB from a local origin that adds
// 40 ms to every request and caps each connection at 4 MB/s, 10 segment
// workers. The engine path is a task manager in this process, as the window
// runs it; larkspan-dl runs as a child process with the same settings.
// Prints the median time of each (runs alternate) and their ratio, and
// larkspan-dl's own peak resident memory: VmHWM, polled once the child has
// become larkspan-dl (the rusage of wait4 would report this big process's
// size, which the forked child holds until its exec, and FFmpeg's).
//
// The origin runs in a child process (POSIX only). The stream is made once
// with the system's FFmpeg and kept in the system's temporary folder.
#if defined(__unix__) || defined(__APPLE__)
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "task_manager/download_task_manager.h"

#include "bench_origin.h"
#include "bench_runs.h"

#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int WORKERS = 10;
constexpr int RUNS = 7;

[[noreturn]] void run_origin(int port_fd, const bench::Stream& stream)
{
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (std::size_t i = 0; i < stream.plain.size(); ++i)
        playlist += "#EXTINF:2.0,\ns_" + std::to_string(i) + ".ts\n";
    playlist += "#EXT-X-ENDLIST\n";
    server.Get("/index.m3u8", [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(bench::LATENCY);
        res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    server.Get(R"(/s_(\d+)\.ts)", [&](const httplib::Request& req, httplib::Response& res) {
        const std::size_t index = std::stoul(req.matches[1]);
        if (index >= stream.plain.size()) {
            res.status = 404;
            return;
        }
        bench::serve_paced(stream.plain[index], std::nullopt, res);
    });
    bench::tell_port(port_fd, server.bind_to_any_port("127.0.0.1"));
    server.listen_after_bind();
    std::_Exit(0);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One task in this process, start_task to COMPLETED; the file removed.
double engine_run(larkspan::DownloadTaskManager& manager, const std::string& url)
{
    const std::string name = manager.create_task(url, "bench-engine");
    const auto start = Clock::now();
    manager.start_task(name);
    for (;;) {
        std::this_thread::sleep_for(2ms);
        const auto task = manager.get_task(name);
        if (task && larkspan::is_finished_status(task->status)) {
            manager.wait_for_worker(name, 60s);
            const double took = seconds_since(start);
            if (task->status != larkspan::TaskStatus::COMPLETED)
                std::fprintf(stderr, "engine run failed: %s\n", task->error_message.c_str());
            fs::remove(task->output_file);
            manager.delete_task(name);
            return took;
        }
    }
}

struct ChildRun {
    double seconds = 0;
    long peak_rss_kb = 0;
};

// The process's own high-water mark once it runs `name`; 0 before its exec
// and once it has exited.
long peak_rss_kb_of(pid_t pid, const std::string& name)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    char comm[64] = {};
    FILE* comm_file = std::fopen((dir + "/comm").c_str(), "r");
    if (!comm_file)
        return 0;
    const bool execed = std::fgets(comm, sizeof comm, comm_file) && std::string(comm) == name + "\n";
    std::fclose(comm_file);
    FILE* status = execed ? std::fopen((dir + "/status").c_str(), "r") : nullptr;
    if (!status)
        return 0;
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

// larkspan-dl as a user starts it; its time to exit and its peak memory.
ChildRun cli_run(const fs::path& program, const std::string& url, const fs::path& output)
{
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "--quiet", "-j", std::to_string(WORKERS).c_str(), "-o", output.c_str(),
              url.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    long own_peak = 0;
    const std::string name = program.filename().string().substr(0, 15);
    for (;;) {
        own_peak = std::max(own_peak, peak_rss_kb_of(child, name));
        siginfo_t exited{};
        if (waitid(P_PID, static_cast<id_t>(child), &exited, WEXITED | WNOHANG | WNOWAIT) != 0 || exited.si_pid != 0)
            break;
        std::this_thread::sleep_for(5ms);
    }
    waitpid(child, &status, 0);
    ChildRun run{seconds_since(start), own_peak};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "larkspan-dl exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    fs::remove(output);
    return run;
}

} // namespace

int main(int argc, char* argv[])
{
    const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(LARKSPAN_CLI_PATH);
    const fs::path home = fs::temp_directory_path() / ("larkspan-bench-cli-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const fs::path downloads = home / "Downloads";

    std::printf("making the stream (once)...\n");
    std::fflush(stdout);
    const bench::Stream stream = bench::make_stream("150x2s", 300, 2, "640x360", "2600k");

    const auto origin = bench::fork_origin([&](int port_fd) { run_origin(port_fd, stream); });
    if (!origin)
        return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(origin->port) + "/index.m3u8";

    // The settings both read: written here, before larkspan-dl starts.
    larkspan::config_manager().set_multiple({{"download_dir", downloads.string()},
                                             {"concurrent_segments", WORKERS},
                                             {"concurrent_tasks", 1},
                                             {"max_retries", 0}});
    larkspan::FFmpegManager ffmpeg_probe;
    if (!ffmpeg_probe.is_ffmpeg_available() && !ffmpeg_probe.use_system_ffmpeg()) {
        std::fprintf(stderr, "no FFmpeg\n");
        return 1;
    }
    larkspan::TaskManagerOptions options;
    options.ffmpeg_manager = std::make_shared<larkspan::FFmpegManager>();
    options.ffmpeg_manager->use_system_ffmpeg();
    larkspan::DownloadTaskManager manager(options);

    std::vector<double> engine_times, cli_times;
    long peak_rss_kb = 0;
    // Each goes first in every other round: the one that follows a deleted
    // 100 MB file pays for the disk catching up.
    for (int i = 0; i < RUNS; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((i + turn) % 2 == 0) {
                engine_times.push_back(engine_run(manager, url));
                continue;
            }
            const ChildRun cli = cli_run(program, url, downloads / "bench-cli.mp4");
            cli_times.push_back(cli.seconds);
            peak_rss_kb = std::max(peak_rss_kb, cli.peak_rss_kb);
        }
    }
    const double limit = static_cast<double>(stream.bytes) / (WORKERS * bench::RATE_CAP) +
                         std::ceil(static_cast<double>(stream.plain.size()) / WORKERS) *
                             std::chrono::duration<double>(bench::LATENCY).count();
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%zu segments, %.1f MB, %d workers, %.0f MB/s per connection, %lld ms per request; "
                "load average %.2f on %u hardware threads\n",
                stream.plain.size(), stream.bytes / 1048576.0, WORKERS, bench::RATE_CAP / 1048576.0,
                static_cast<long long>(bench::LATENCY.count()), load[0], std::thread::hardware_concurrency());
    std::printf("physical limit %.2f s\n", limit);
    std::printf("engine path  median %.2f s (runs:", bench::median(engine_times));
    for (double t : engine_times)
        std::printf(" %.2f", t);
    std::printf(")\nlarkspan-dl  median %.2f s (runs:", bench::median(cli_times));
    for (double t : cli_times)
        std::printf(" %.2f", t);
    std::printf(")\nlarkspan-dl / engine path: %+.1f %%   larkspan-dl peak RSS %.1f MB\n",
                (bench::median(cli_times) / bench::median(engine_times) - 1) * 100, peak_rss_kb / 1024.0);

    bench::stop_origin(*origin);
    std::error_code ec;
    fs::remove_all(home, ec);
    std::fflush(stdout);
    std::_Exit(0); // task threads may still be finishing their clean-up
}
#else
#include <cstdio>
int main()
{
    std::puts("bench_cli needs fork(); skipped on this system");
    return 0;
}
#endif
