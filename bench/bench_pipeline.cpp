// A whole task, from start_task to the final MP4, against a local origin
// that adds 40 ms to every request and caps each connection at 4 MB/s, with
// 10 segment workers: a 150-segment MPEG-TS stream of about 100 MB, plain and
// AES-128; then, plain and AES-128 again, with faults drawn at random for
// each segment request (a fixed seed: a segment may fail twice, the last ones
// may fail): 10 % answered 503, or 10 % cut off mid-body (the announced
// length kept, the connection closed); and as a video-only variant with its
// sound in an audio rendition (both tracks merged, then put side by side).
// The origin announces Accept-Ranges and answers Range requests. Prints the physical limit (bytes / (workers x cap) plus the
// request round trips), our time as a ratio to it (median of 5 runs), and the
// merge tail: last segment on disk -> MP4 final. A 2,000-segment stream
// measures the tail alone.
//
// The origin runs in a child process (POSIX only). The stream is made once
// with the system's FFmpeg and kept in the system's temporary folder.
#if defined(__unix__) || defined(__APPLE__)
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "task_manager/download_task_manager.h"

#include "bench_aes.h"
#include "bench_origin.h"
#include "bench_runs.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::KEY;
using bench::LATENCY;
using bench::make_stream;
using bench::RATE_CAP;
using bench::serve_paced;
using bench::Stream;

constexpr int WORKERS = 10;
constexpr int RUNS = 5;
constexpr std::uint64_t FAULT_SEED = 0x5EED2024;
constexpr std::uint64_t FAULTS_PER_MILLE = 100;

enum class Fault { None, Status503, CutOff };
std::string playlist_text(std::size_t count, bool aes)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    if (aes)
        text += "#EXT-X-KEY:METHOD=AES-128,URI=\"/key.bin\"\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "#EXTINF:2.0,\ns_" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The draw for one request: the same for the same path and attempt number,
// whichever worker asks and when.
std::uint64_t draw(const std::string& path, int attempt)
{
    std::uint64_t h = FAULT_SEED;
    for (const char c : path)
        h = mix(h ^ static_cast<unsigned char>(c));
    return mix(h ^ static_cast<std::uint64_t>(attempt));
}

// A tenth of the segment requests, drawn at random, fail in the way the
// path's fault says.
[[noreturn]] void run_origin(int port_pipe, const std::map<std::string, const Stream*>& streams)
{
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    std::mutex mutex;
    std::map<std::string, int> attempts;
    server.Get("/key.bin", [](const httplib::Request&, httplib::Response& res) { res.set_content(KEY, "x"); });
    server.Get("/rendition/master.m3u8", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\","
                        "DEFAULT=YES,AUTOSELECT=YES,URI=\"/sound/plain/none/index.m3u8\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=2700000,AUDIO=\"a\"\n/picture/plain/none/index.m3u8\n",
                        "application/vnd.apple.mpegurl");
    });
    server.Get(R"(/(\w+)/(plain|aes)/(none|503|cut)/(?:index\.m3u8|s_(\d+)\.ts))", [&](const httplib::Request& req,
                                                                                       httplib::Response& res) {
        const Stream& stream = *streams.at(req.matches[1]);
        const bool aes = req.matches[2] == "aes";
        if (!req.matches[4].matched) {
            res.set_content(playlist_text(stream.plain.size(), aes), "application/vnd.apple.mpegurl");
            return;
        }
        const auto index = static_cast<std::size_t>(std::stoul(req.matches[4]));
        int attempt = 0;
        {
            std::lock_guard lock(mutex);
            attempt = ++attempts[req.path];
        }
        const std::uint64_t drawn = draw(req.path, attempt);
        const bool faulty = drawn % 1000 < FAULTS_PER_MILLE;
        if (faulty && req.matches[3] == "503") {
            std::this_thread::sleep_for(LATENCY);
            res.status = 503;
            return;
        }
        std::optional<double> cut_at;
        if (faulty && req.matches[3] == "cut")
            cut_at = 0.1 + 0.8 * static_cast<double>((drawn >> 20) % 1000) / 1000.0; // 10 % to 90 % of the answer
        serve_paced(aes ? stream.encrypted.at(index) : stream.plain.at(index), cut_at, res);
    });
    bench::tell_port(port_pipe, server.bind_to_any_port("127.0.0.1"));
    server.listen_after_bind();
    _exit(0);
}

struct Timing {
    double total = 0; // start_task -> COMPLETED
    double tail = 0;  // last segment on disk -> COMPLETED
    bool ok = false;
};

Timing run_task(larkspan::DownloadTaskManager& manager, const std::string& url)
{
    std::mutex mutex;
    std::optional<Clock::time_point> last_segment;
    std::optional<Clock::time_point> completed;
    const std::string name = manager.create_task(url, "bench");
    manager.register_callback(name, [&](const larkspan::TaskInfo& task) {
        std::lock_guard lock(mutex);
        if (!last_segment && task.total_segments > 0 && task.segments_downloaded == task.total_segments)
            last_segment = Clock::now();
        if (!completed && larkspan::is_finished_status(task.status))
            completed = Clock::now();
    });
    const auto start = Clock::now();
    manager.start_task(name);
    for (;;) {
        std::this_thread::sleep_for(2ms);
        std::lock_guard lock(mutex);
        if (completed)
            break;
    }
    const auto task = manager.get_task(name);
    Timing timing;
    timing.ok = task && task->status == larkspan::TaskStatus::COMPLETED;
    timing.total = std::chrono::duration<double>(*completed - start).count();
    timing.tail = last_segment ? std::chrono::duration<double>(*completed - *last_segment).count() : -1;
    if (task)
        fs::remove(task->output_file);
    manager.delete_task(name);
    return timing;
}

void measure(larkspan::DownloadTaskManager& manager, const std::string& base, const Stream& stream,
             const std::string& label, int runs)
{
    const double rounds = std::ceil(static_cast<double>(stream.plain.size()) / WORKERS);
    const double limit = static_cast<double>(stream.bytes) / (WORKERS * RATE_CAP) +
                         rounds * std::chrono::duration<double>(LATENCY).count();
    std::vector<double> totals, tails;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const Timing t = run_task(manager, base);
        failures += !t.ok;
        totals.push_back(t.total);
        tails.push_back(t.tail);
    }
    std::printf("%-28s %5zu segments %6.1f MB  limit %6.2f s  median %6.2f s = %4.2fx limit  "
                "merge tail median %5.3f s (max %5.3f)%s\n",
                label.c_str(), stream.plain.size(), stream.bytes / 1048576.0, limit, bench::median(totals),
                bench::median(totals) / limit, bench::median(tails), *std::max_element(tails.begin(), tails.end()),
                failures ? "  SOME RUNS FAILED" : "");
    std::fflush(stdout);
}

} // namespace

int main()
{
    // A home of the benchmark's own: settings and tools never touch the user's.
    const fs::path home = fs::temp_directory_path() / ("larkspan-bench-home-" + std::to_string(getpid()));
    fs::create_directories(home / "bin");
    setenv("HOME", home.c_str(), 1);
    const fs::path downloads = home / "Downloads";

    std::printf("making the streams (once)...\n");
    std::fflush(stdout);
    const Stream big = make_stream("150x2s", 300, 2, "640x360", "2600k");
    const Stream many = make_stream("2000x1s", 2000, 1, "160x120", "100k");
    const Stream picture = make_stream("150x2s-picture", 300, 2, "640x360", "2600k", "-an");
    const Stream sound = make_stream("150x2s-sound", 300, 2, "640x360", "2600k", "-vn");
    Stream both = picture; // what the rendition task fetches, for its limit
    both.plain.insert(both.plain.end(), sound.plain.begin(), sound.plain.end());
    both.bytes += sound.bytes;

    const auto origin = bench::fork_origin([&](int port_fd) {
        run_origin(port_fd, {{"big", &big}, {"many", &many}, {"picture", &picture}, {"sound", &sound}});
    });
    if (!origin)
        return 1;

    larkspan::config_manager().set_multiple({{"download_dir", downloads.string()},
                                             {"concurrent_segments", WORKERS},
                                             {"concurrent_tasks", 1},
                                             {"max_retries", 0}});
    std::error_code ec;
    fs::create_symlink("/usr/bin/ffmpeg", home / "bin" / "ffmpeg", ec);
    larkspan::FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = home / "bin";
    ffmpeg_options.executable_name = "ffmpeg";
    larkspan::TaskManagerOptions options;
    options.ffmpeg_manager =
        std::make_shared<larkspan::FFmpegManager>(larkspan::FFmpegProgressCallback{}, ffmpeg_options);
    larkspan::DownloadTaskManager manager(options);

    std::printf("%d workers, %.0f MB/s cap per connection, %lld ms per request, median of %d runs\n", WORKERS,
                RATE_CAP / 1048576.0, static_cast<long long>(LATENCY.count()), RUNS);
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f on %u hardware threads\n", load[0], std::thread::hardware_concurrency());
    const std::string base = "http://127.0.0.1:" + std::to_string(origin->port);
    measure(manager, base + "/big/plain/none/index.m3u8", big, "plain", RUNS);
    measure(manager, base + "/big/aes/none/index.m3u8", big, "AES-128", RUNS);
    measure(manager, base + "/big/plain/503/index.m3u8", big, "10% answered 503", RUNS);
    measure(manager, base + "/big/aes/503/index.m3u8", big, "10% answered 503, AES-128", RUNS);
    measure(manager, base + "/big/plain/cut/index.m3u8", big, "10% cut off mid-body", RUNS);
    measure(manager, base + "/big/aes/cut/index.m3u8", big, "10% cut off, AES-128", RUNS);
    measure(manager, base + "/rendition/master.m3u8", both, "audio rendition", RUNS);
    measure(manager, base + "/many/plain/none/index.m3u8", many, "2,000 segments", 1);

    bench::stop_origin(*origin);
    fs::remove_all(home, ec);
    std::_Exit(0); // task threads may still be finishing their clean-up
}
#else
#include <cstdio>
int main()
{
    std::puts("bench_pipeline needs fork(); skipped on this system");
    return 0;
}
#endif
