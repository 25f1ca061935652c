#include "http/http_client.h"
#include "http/rate_limiter.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using larkspan::http::RateLimiter;
using larkspan::http::RequestOptions;
using larkspan::test::LocalHttpServer;
using Clock = std::chrono::steady_clock;

namespace http = larkspan::http;

namespace {

// Serves an endless body of zeros, as fast as the client takes it.
void serve_endless(LocalHttpServer& server)
{
    server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp2t", [](std::size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, '\0');
            return sink.write(block.data(), block.size());
        });
    });
    server.start();
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(RateLimiter, UnlimitedNeverWaitsAndLiftingTheLimitReleasesWaiters)
{
    RateLimiter unlimited;
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(unlimited.acquire(1 << 20));
    EXPECT_LT(seconds_since(start), 0.1);

    RateLimiter limiter(1024); // 1 KB/s: 64 KB would take a minute
    auto waiting = std::async(std::launch::async, [&] { return limiter.acquire(64 * 1024); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    limiter.set_rate(0);
    ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

TEST(RateLimiter, AStopEndsARequestThatWaitsForTheBucket)
{
    LocalHttpServer server;
    serve_endless(server);
    RequestOptions options = RequestOptions::with_timeout(5s);
    options.rate_limiter = std::make_shared<RateLimiter>(1024);
    const auto start = Clock::now();
    options.abort_if = [&] { return Clock::now() - start > 300ms; };
    EXPECT_THROW(http::get_to_sink(
                     server.url("/endless"), [](std::string_view) { return true; }, options),
                 http::RequestStopped);
    EXPECT_LT(seconds_since(start), 1.5);
}

// Two tasks of five workers each share one 2 MB/s limit for about ten
// seconds: together they receive the limit's worth, and neither starves.
TEST(RateLimiter, TenTransfersOfTwoTasksShareOneLimit)
{
    constexpr double LIMIT = 2.0 * 1024 * 1024;
    constexpr auto WINDOW = 10s;
    LocalHttpServer server(12);
    serve_endless(server);
    auto limiter = std::make_shared<RateLimiter>(static_cast<std::uint64_t>(LIMIT));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> received[2] = {0, 0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
        workers.emplace_back([&, task = i % 2] {
            RequestOptions options = RequestOptions::with_timeout(30s);
            options.rate_limiter = limiter;
            options.abort_if = [&] { return stop.load(); };
            try {
                http::get_to_sink(
                    server.url("/endless"),
                    [&](std::string_view chunk) {
                        received[task] += chunk.size();
                        return true;
                    },
                    options);
            } catch (const http::RequestStopped&) {
            }
        });
    }
    std::this_thread::sleep_until(start + WINDOW);
    const double elapsed = seconds_since(start);
    const double total = static_cast<double>(received[0] + received[1]);
    stop = true;
    for (auto& worker : workers)
        worker.join();

    const double rate = total / elapsed;
    EXPECT_GT(rate, LIMIT * 0.9) << rate / 1024 << " KB/s";
    EXPECT_LT(rate, LIMIT * 1.1) << rate / 1024 << " KB/s";
    for (const auto& task : received)
        EXPECT_GT(static_cast<double>(task), total * 0.3) << "a task starved";
}
