#include "engine_fixture.h"

#include "constants/constants.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <atomic>

namespace larkspan::test {
namespace {

// Serves a page and a playlist and remembers which was asked, in order, and
// with which headers.
class KeepAliveServer {
public:
    KeepAliveServer()
    {
        for (const std::string path : {"/page", "/master.m3u8"}) {
            server.server().Get(path, [this, path](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(mutex);
                order.push_back(path);
                if (request.get_header_value("User-Agent") != USER_AGENT || request.has_header("Referer") ||
                    request.has_header("Origin"))
                    wrong_headers = true;
                response.status = path == "/page" ? 404 : 200; // answers are never examined
                response.set_content("#EXTM3U\n", "text/plain");
            });
        }
        server.start();
    }
    ~KeepAliveServer() { server.stop(); } // before the members its handlers use
    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex);
        return order;
    }
    bool wait_for_requests(std::size_t count)
    {
        for (int i = 0; i < 500; ++i) {
            if (requests().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    LocalHttpServer server;
    std::mutex mutex;
    std::vector<std::string> order;
    bool wrong_headers = false;
};

class KeepAlive : public EngineTest {
protected:
    std::unique_ptr<DownloadTaskManager> manager_with_interval(std::chrono::milliseconds interval)
    {
        TaskManagerOptions options;
        options.keepalive_interval = interval;
        options.keepalive_request_timeout = std::chrono::seconds(5);
        return make_manager(missing_ffmpeg(), std::move(options));
    }
    KeepAliveServer http;
};

TEST_F(KeepAlive, StalledDownloadRequestsThePageThenThePlaylistEachRound)
{
    auto manager = manager_with_interval(std::chrono::milliseconds(100));
    auto cancel = std::make_shared<TaskEvent>();
    auto [stop, thread] = manager->_start_m3u8_keepalive_worker(
        "0704_090503_AB12", http.server.url("/master.m3u8"), [] { return std::size_t{7}; }, cancel,
        http.server.url("/page"));
    EXPECT_EQ(thread.name(), "m3u8-keepalive-0704_090503_AB12");
    ASSERT_TRUE(http.wait_for_requests(4));
    stop->set();
    EXPECT_TRUE(thread.join_for(std::chrono::seconds(2)));

    const auto order = http.requests();
    ASSERT_EQ(order.size() % 2, 0u);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], i % 2 == 0 ? "/page" : "/master.m3u8");
    EXPECT_FALSE(http.wrong_headers);
}

TEST_F(KeepAlive, WithoutPageOnlyThePlaylistIsRequested)
{
    auto manager = manager_with_interval(std::chrono::milliseconds(50));
    auto [stop, thread] = manager->_start_m3u8_keepalive_worker(
        "0704_090503_AB12", http.server.url("/master.m3u8"), [] { return std::size_t{0}; },
        std::make_shared<TaskEvent>(), std::nullopt);
    ASSERT_TRUE(http.wait_for_requests(2));
    stop->set();
    EXPECT_TRUE(thread.join_for(std::chrono::seconds(2)));
    for (const auto& path : http.requests())
        EXPECT_EQ(path, "/master.m3u8");
}

TEST_F(KeepAlive, ProgressBetweenChecksMeansNoRequests)
{
    auto manager = manager_with_interval(std::chrono::milliseconds(30));
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    auto [stop, thread] = manager->_start_m3u8_keepalive_worker(
        "0704_090503_AB12", http.server.url("/master.m3u8"), [count] { return ++*count; },
        std::make_shared<TaskEvent>(), http.server.url("/page"));
    while (count->load() < 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop->set();
    EXPECT_TRUE(thread.join_for(std::chrono::seconds(2)));
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(KeepAlive, CancelledTaskEndsTheThreadWithoutRequests)
{
    auto manager = manager_with_interval(std::chrono::milliseconds(30));
    auto cancel = std::make_shared<TaskEvent>();
    cancel->set();
    auto [stop, thread] = manager->_start_m3u8_keepalive_worker(
        "0704_090503_AB12", http.server.url("/master.m3u8"), [] { return std::size_t{0}; }, cancel,
        http.server.url("/page"));
    EXPECT_TRUE(thread.join_for(std::chrono::seconds(2)));
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(stop->is_set());
}

} // namespace
} // namespace larkspan::test
