// What the speed limiter costs when no limit is set. An S1-like run (the 150
// segments of the pipeline benchmark, 10 workers, 4 MB/s per connection,
// 40 ms per request) fetched through the HTTP client as the segment fetcher
// does (streamed, stoppable), once with requests that carry a limiter at 0
// and once with requests that carry none; runs alternate, median of 7 each.
// Then the bare cost of one unlimited acquire() per received chunk.
//
// The origin runs in a child process (POSIX only).
#if defined(__unix__) || defined(__APPLE__)
#include "http/http_client.h"
#include "http/rate_limiter.h"

#include "bench_origin.h"
#include "bench_runs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WORKERS = 10;
constexpr int RUNS = 7;

[[noreturn]] void run_origin(int port_pipe, const bench::Stream& stream)
{
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.Get(R"(/s_(\d+)\.ts)", [&](const httplib::Request& req, httplib::Response& res) {
        bench::serve_paced(stream.plain.at(std::stoul(req.matches[1])), std::nullopt, res);
    });
    bench::tell_port(port_pipe, server.bind_to_any_port("127.0.0.1"));
    server.listen_after_bind();
    _exit(0);
}

// Seconds for the whole stream; false in `ok` when a segment came back short.
double run(const std::string& base, const bench::Stream& stream,
           const std::shared_ptr<larkspan::http::RateLimiter>& limiter, bool& ok)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> short_body{false};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < stream.plain.size(); i = next++) {
                auto options = larkspan::http::RequestOptions::with_timeout(std::chrono::seconds(30));
                options.abort_if = [&] { return stop.load(); };
                options.rate_limiter = limiter;
                std::string body;
                larkspan::http::get_to_sink(
                    base + "/s_" + std::to_string(i) + ".ts",
                    [&](std::string_view chunk) {
                        body.append(chunk);
                        return true;
                    },
                    options);
                short_body = short_body || body.size() != stream.plain[i].size();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    ok = !short_body;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nanoseconds per unlimited acquire(), as the write path calls it per chunk.
double acquire_cost()
{
    larkspan::http::RateLimiter limiter;
    const std::function<bool()> never = [] { return false; };
    constexpr int CALLS = 10'000'000;
    const auto start = Clock::now();
    bool all = true;
    for (int i = 0; i < CALLS; ++i)
        all = limiter.acquire(16384, never) && all;
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / CALLS;
    return all ? ns : -1;
}

} // namespace

int main()
{
    std::printf("making the stream (once)...\n");
    std::fflush(stdout);
    const bench::Stream stream = bench::make_stream("150x2s", 300, 2, "640x360", "2600k");

    const auto origin = bench::fork_origin([&](int port_fd) { run_origin(port_fd, stream); });
    if (!origin)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(origin->port);

    std::printf("%zu segments, %.1f MB, %d workers, %.0f MB/s cap per connection, %lld ms per request, "
                "median of %d runs each, alternating\n",
                stream.plain.size(), stream.bytes / 1048576.0, WORKERS, bench::RATE_CAP / 1048576.0,
                static_cast<long long>(bench::LATENCY.count()), RUNS);
    const auto limiter = std::make_shared<larkspan::http::RateLimiter>(0);
    std::vector<double> without, with;
    bool ok = true;
    for (int i = 0; i < RUNS; ++i) {
        bool run_ok = true;
        without.push_back(run(base, stream, nullptr, run_ok));
        ok = ok && run_ok;
        with.push_back(run(base, stream, limiter, run_ok));
        ok = ok && run_ok;
    }
    const double a = bench::median(without);
    const double b = bench::median(with);
    std::printf("no limiter          median %6.3f s (%5.1f MB/s)\n", a, stream.bytes / a / 1048576.0);
    std::printf("limiter at 0        median %6.3f s (%5.1f MB/s)  %+5.2f %% (target <= +2 %%)%s\n", b,
                stream.bytes / b / 1048576.0, (b / a - 1) * 100, ok ? "" : "  SHORT BODIES");
    std::printf("unlimited acquire() %6.2f ns per chunk\n", acquire_cost());

    bench::stop_origin(*origin);
    return 0;
}
#else
#include <cstdio>
int main()
{
    std::puts("bench_rate_limiter needs fork(); skipped on this system");
    return 0;
}
#endif
