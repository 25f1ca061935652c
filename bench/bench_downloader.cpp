// Segment downloader throughput against a local server that behaves like a
// CDN edge: a fixed latency before each response and a rate cap on each
// connection. For 1, 3 and 10 workers, plain and AES-128, it prints the
// aggregate rate, CPU seconds per GB and peak RSS of the downloading process.
//
// The server runs in a child process and every measured run in a child of its
// own, so CPU time and peak RSS are the downloader's alone (POSIX only).
#if defined(__unix__) || defined(__APPLE__)
#include "downloader/segment_downloader.h"
#include "http/http_client.h"
#include "m3u8_handler/segment_decryptor.h"

#include "bench_aes.h"
#include "bench_runs.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SEGMENT_BYTES = 4u << 20; // 4 MiB
constexpr double RATE_CAP = 4.0 * (1u << 20);   // bytes per second per connection
constexpr auto LATENCY = 50ms;                  // before the first byte
// At the cap a segment takes 1 s plus the 50 ms latency, so a run of six per worker lasts a little
// over 6 s.
constexpr int SEGMENTS_PER_WORKER = 6;
constexpr std::size_t CHUNK = 64u << 10;
// Must spell the same 16 bytes that main() puts in its binary iv, 00 to 0f. With CBC a mismatch
// would garble the first 16 bytes of every segment and leave the rest intact.
const std::string IV_TEXT = "0x000102030405060708090a0b0c0d0e0f";

std::string random_bytes(std::size_t n)
{
    std::string bytes(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n));
    return bytes;
}

// Serves `body` after the latency, paced to the rate cap.
void serve_paced(const std::string& body, httplib::Response& res)
{
    std::this_thread::sleep_for(LATENCY);
    const auto start = Clock::now();
    // The provider runs after this function has returned, so it holds `body` by reference and the
    // string has to outlive the response. The server's strings live as long as its process.
    res.set_content_provider(body.size(), "video/mp2t",
                             [&body, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::size_t n = std::min(length, CHUNK);
                                 // Each chunk is due at a time counted from `start`, not from the
                                 // chunk before, so oversleeping does not add up. The chunk that
                                 // ends at 1 MiB is due 0.25 s after the start; one 64 KiB chunk
                                 // is worth about 15.6 ms.
                                 const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>((offset + n) / RATE_CAP));
                                 std::this_thread::sleep_until(due);
                                 return sink.write(body.data() + offset, n);
                             });
}

[[noreturn]] void run_server(int port_pipe, const std::string& key, const std::string& plain,
                             const std::string& encrypted)
{
    httplib::Server server;
    // A paced response sleeps on its pool thread for about a second, so the pool has to be larger
    // than the 10 workers of the biggest run, or connections would queue for a thread and lower
    // the measured rate.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    server.Get("/key.bin", [&](const httplib::Request&, httplib::Response& res) { res.set_content(key, "x"); });
    server.Get(R"(/plain/\d+\.ts)", [&](const httplib::Request&, httplib::Response& res) { serve_paced(plain, res); });
    server.Get(R"(/aes/\d+\.ts)",
               [&](const httplib::Request&, httplib::Response& res) { serve_paced(encrypted, res); });
    // The port is known once the socket is bound, and the next call blocks while it serves, so the
    // parent has to be told in between.
    bench::tell_port(port_pipe, server.bind_to_any_port("127.0.0.1"));
    server.listen_after_bind();
    _exit(0);
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// (user, system) CPU seconds of this process so far.
std::pair<double, double> cpu_split()
{
    // RUSAGE_SELF adds up all threads of this process, so the download workers count, while child
    // processes do not.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double cpu_seconds()
{
    const auto [user, system] = cpu_split();
    return user + system;
}

double peak_rss_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // This is a high-water mark that never falls within a process: after a 10-worker run, a
    // smaller one in the same process would still show the larger peak.
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void measure(int port, int workers, bool aes)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::vector<larkspan::SegmentInfo> segments;
    for (int i = 0; i < workers * SEGMENTS_PER_WORKER; ++i) {
        larkspan::SegmentInfo segment{base + (aes ? "/aes/" : "/plain/") + std::to_string(i) + ".ts",
                                      4.0,
                                      {},
                                      larkspan::SequenceNumber(static_cast<std::uint64_t>(i))};
        if (aes) {
            // The server sends one ciphertext for every index, so all segments need the same
            // explicit IV. HLS's default, the sequence number, would give each segment a different
            // one.
            segment.key = larkspan::KeyInfo{"AES-128", base + "/key.bin", IV_TEXT};
        }
        segments.push_back(std::move(segment));
    }
    // The first request pays for the TLS library's start-up; keep it out.
    larkspan::http::get(base + "/key.bin");
    const auto dir = std::filesystem::temp_directory_path() / ("bench_downloader_" + std::to_string(getpid()));
    // Both snapshots enclose the download alone: the warm-up request comes before the first, and
    // deleting the folder comes after the second.
    const auto cpu_before = cpu_split();
    const auto start = Clock::now();
    larkspan::SegmentDownloader downloader(workers, 1);
    const auto [ok, failed] = downloader.download_all_segments(segments, dir);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu_after = cpu_split();
    const double user = cpu_after.first - cpu_before.first;
    const double cpu = user + cpu_after.second - cpu_before.second;
    const double bytes = static_cast<double>(downloader.downloaded_size());
    std::filesystem::remove_all(dir);
    // The latency keeps this under 100 % with one connection per worker: 4 MiB in 1.05 s is about
    // 95 % of the cap.
    const double cap_share = bytes / wall / (workers * RATE_CAP) * 100.0;
    // One whole segment per worker plus a fixed 40 MB: 44 MB for one worker, 80 MB for ten. It is
    // printed beside the peak for comparison and not enforced.
    const double rss_bound = workers * SEGMENT_BYTES / 1048576.0 + 40.0;
    std::printf("%-6s %2d workers  %3zu ok %zu failed  %8.2f MB/s (%5.1f%% of %d x cap)  %5.2f CPU s/GB (user %4.2f)  "
                "peak RSS %6.1f MB (bound %5.1f MB)\n",
                aes ? "AES" : "plain", workers, ok, failed, bytes / wall / 1048576.0, cap_share, workers,
                cpu / (bytes / 1e9), user / (bytes / 1e9), peak_rss_mb(), rss_bound);
    // The child leaves through _exit(), which does not flush stdio, so without this the line would
    // be lost whenever stdout is a file or a pipe.
    std::fflush(stdout);
}

// Decryption alone, one thread: CPU seconds per GB.
void measure_decryption(const std::string& key, const std::string& iv, const std::string& encrypted)
{
    const double before = cpu_seconds();
    double bytes = 0;
    for (int i = 0; i < 64; ++i) {
        // Every round needs the ciphertext intact, hence a fresh copy to move from. The 64 rounds
        // come to about 0.27 GB of plain text.
        std::string data = encrypted;
        bytes += static_cast<double>(larkspan::SegmentDecryptor::decrypt_aes128(std::move(data), key, iv).size());
    }
    std::printf("decrypt_aes128 alone: %.3f CPU s/GB (includes one copy of each segment)\n",
                (cpu_seconds() - before) / (bytes / 1e9));
}

void run_in_child(int port, int workers, bool aes)
{
    const pid_t child = fork();
    if (child == 0) {
        measure(port, workers, aes);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main()
{
    const std::string key = random_bytes(16);
    // MPEG-TS to the downloader's check of the first bytes: a sync byte every 188.
    std::string plain = random_bytes(SEGMENT_BYTES - 1);
    for (std::size_t at = 0; at < plain.size(); at += 188) {
        plain[at] = '\x47';
    }
    std::string iv(16, '\0');
    for (int i = 0; i < 16; ++i) {
        iv[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    const std::string encrypted = bench::aes128_cbc_encrypt(plain, key, iv);

    const auto origin = bench::fork_origin([&](int port_fd) { run_server(port_fd, key, plain, encrypted); });
    if (!origin) {
        return 1;
    }
    const int port = origin->port;
    std::printf("segments of %zu bytes, %.0f MB/s cap per connection, %lld ms latency, %d segments per worker\n",
                SEGMENT_BYTES, RATE_CAP / 1048576.0, static_cast<long long>(LATENCY.count()), SEGMENTS_PER_WORKER);
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %.2f on %u hardware threads\n", load[0], std::thread::hardware_concurrency());
    }
    std::fflush(stdout); // children inherit the buffer otherwise
    for (const bool aes : {false, true}) {
        for (const int workers : {1, 3, 10}) {
            run_in_child(port, workers, aes);
        }
    }
    measure_decryption(key, iv, encrypted);
    bench::stop_origin(*origin);
    return 0;
}
#else
#include <cstdio>
int main()
{
    std::puts("bench_downloader needs fork() and getrusage(); skipped on this system");
    return 0;
}
#endif
