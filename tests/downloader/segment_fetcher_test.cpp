#include "downloader/segment_fetcher.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t CHUNK = 16 * 1024;

std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// httplib would answer a Range request itself; these servers answer as the
// test says.
void answer_ranges_ourselves(const httplib::Request& req)
{
    const_cast<httplib::Request&>(req).ranges.clear();
}

// "bytes=a-b" or "bytes=a-": (a, b + 1 or the size).
std::pair<std::size_t, std::size_t> asked_range(const std::string& header, std::size_t size)
{
    const auto dash = header.find('-');
    const std::size_t first = std::stoul(header.substr(6, dash - 6));
    const std::string last = header.substr(dash + 1);
    return {first, last.empty() ? size : std::stoul(last) + 1};
}

// Sends `body` in chunks; with `cut_at`, closes the connection once that many
// bytes are out although the announced length is larger.
void send_body(httplib::Response& res, std::shared_ptr<const std::string> body, std::size_t cut_at = SIZE_MAX)
{
    res.set_content_provider(body->size(), "video/mp2t",
                             [body, cut_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut_at)
                                     return false;
                                 const std::size_t n = std::min({length, CHUNK, cut_at - offset});
                                 return sink.write(body->data() + offset, n);
                             });
}

class SegmentFetcherTest : public ::testing::Test {
protected:
    SegmentFetcherOptions options(std::function<bool()> stop = {})
    {
        SegmentFetcherOptions o;
        o.timeout = 10s;
        o.stop = std::move(stop);
        o.cache_dir = cache_.path();
        return o;
    }
    std::vector<std::string> ranges_seen()
    {
        std::lock_guard lock(mutex_);
        return ranges_;
    }
    void note_range(const httplib::Request& req)
    {
        std::lock_guard lock(mutex_);
        ranges_.push_back(req.get_header_value("Range"));
    }

    test::LocalHttpServer server_;
    test::TempDir cache_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
};

// A server that cuts its first answer off a third of the way in (the
// announced length kept), then answers a resume request as `resume` says.
TEST_F(SegmentFetcherTest, ResumesATransferCutOffMidBody)
{
    enum class Resume { Partial, WholeAgain, NotAnnounced };
    const auto resource = std::make_shared<const std::string>(random_bytes(600 * 1024, 1));
    std::atomic<Resume> resume{Resume::Partial};
    std::atomic<int> requests{0};
    server_.server().Get("/seg.ts", [&](const httplib::Request& req, httplib::Response& res) {
        answer_ranges_ourselves(req);
        note_range(req);
        const bool first_request = requests++ == 0;
        if (resume != Resume::NotAnnounced)
            res.set_header("Accept-Ranges", "bytes");
        if (!req.has_header("Range") || (resume == Resume::WholeAgain && !first_request)) {
            send_body(res, resource, first_request ? resource->size() / 3 : SIZE_MAX);
            return;
        }
        const auto [first, end] = asked_range(req.get_header_value("Range"), resource->size());
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" +
                                            std::to_string(resource->size()));
        send_body(res, std::make_shared<const std::string>(resource->substr(first, end - first)),
                  first_request ? (end - first) / 3 : SIZE_MAX);
    });
    server_.start();
    const auto reset = [&](Resume mode) {
        resume = mode;
        requests = 0;
        std::lock_guard lock(mutex_);
        ranges_.clear();
    };

    for (const Resume mode : {Resume::Partial, Resume::WholeAgain}) {
        SCOPED_TRACE(static_cast<int>(mode));
        reset(mode);
        SegmentFetcher fetcher(options());
        std::size_t reported = 0;
        EXPECT_EQ(fetcher.fetch(server_.url("/seg.ts"), std::nullopt, [&](std::size_t n) { reported += n; }),
                  *resource);
        const auto ranges = ranges_seen();
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_EQ(ranges[0], "");
        // From the bytes received: TCP may deliver fewer than the server sent.
        const auto [from, end] = asked_range(ranges[1], resource->size());
        EXPECT_GT(from, 0u);
        EXPECT_LE(from, resource->size() / 3);
        EXPECT_EQ(end, resource->size());
        // A 200 to the resume request starts over.
        EXPECT_EQ(reported, mode == Resume::Partial ? resource->size() : from + resource->size());
    }

    // A byte range cut off resumes within the range.
    reset(Resume::Partial);
    EXPECT_EQ(SegmentFetcher(options()).fetch(server_.url("/seg.ts"), ByteRange{300000, 1000}),
              resource->substr(1000, 300000));
    const auto ranges = ranges_seen();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=1000-300999");
    EXPECT_GT(asked_range(ranges[1], 0).first, 1000u);
    EXPECT_TRUE(ranges[1].ends_with("-300999")) << ranges[1];

    // Without Accept-Ranges the cut is the attempt's HTTP failure.
    reset(Resume::NotAnnounced);
    EXPECT_THROW(SegmentFetcher(options()).fetch(server_.url("/seg.ts"), std::nullopt), http::HttpError);
    EXPECT_EQ(requests, 1);
}

TEST_F(SegmentFetcherTest, CutsEveryRangeFromOneFetchWhenTheServerIgnoresRange)
{
    const auto resource = std::make_shared<const std::string>(random_bytes(32 << 20, 2));
    std::atomic<std::size_t> served{0};
    server_.server().Get("/all.mp4", [&](const httplib::Request& req, httplib::Response& res) {
        answer_ranges_ourselves(req);
        res.set_content_provider(resource->size(), "video/mp4",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t n = std::min(length, std::size_t{256 * 1024});
                                     served += n;
                                     return sink.write(resource->data() + offset, n);
                                 });
    });
    server_.start();

    SegmentFetcher fetcher(options());
    const std::string url = server_.url("/all.mp4");
    // The first answer is read only as far as the range's end.
    EXPECT_EQ(fetcher.fetch(url, ByteRange{5000, 100000}), resource->substr(100000, 5000));
    EXPECT_EQ(server_.request_count("/all.mp4"), 1);
    EXPECT_LT(served.load(), resource->size() / 2);

    // Later ranges, from several workers at once, come from one more fetch.
    std::vector<ByteRange> ranges;
    for (std::uint64_t offset = 0; offset + 3000000 <= resource->size(); offset += 2900000)
        ranges.push_back(ByteRange{3000000, offset});
    ranges.push_back(ByteRange{7, resource->size() - 7});
    std::vector<std::future<std::string>> results;
    for (const auto& range : ranges)
        results.push_back(
            std::async(std::launch::async, [&fetcher, &url, range] { return fetcher.fetch(url, range); }));
    for (std::size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(results[i].get(), resource->substr(ranges[i].offset, ranges[i].length)) << i;
    EXPECT_EQ(server_.request_count("/all.mp4"), 2);
}

TEST_F(SegmentFetcherTest, BoundsBodiesThatNeverEnd)
{
    const auto small = std::make_shared<const std::string>(random_bytes(100 * 1024, 3));
    server_.server().Get("/small.ts", [&](const httplib::Request&, httplib::Response& res) { send_body(res, small); });
    // The providers hold what they send: the server's threads may outlive the test's locals.
    server_.server().Get("/live.ts", [small](const httplib::Request& req, httplib::Response& res) {
        answer_ranges_ourselves(req);
        res.set_chunked_content_provider("video/mp2t", [small](std::size_t, httplib::DataSink& sink) {
            return sink.write(small->data(), small->size());
        });
    });
    server_.server().Get("/announced.ts", [small](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(64 << 20, "video/mp2t",
                                 [small](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(small->data(), std::min(length, small->size()));
                                 });
    });
    server_.start();

    auto bounded = options();
    bounded.min_body_bound = 1 << 20;
    SegmentFetcher fetcher(bounded);
    EXPECT_EQ(fetcher.body_bound(), 1u << 20);
    try {
        fetcher.fetch(server_.url("/live.ts"), std::nullopt);
        ADD_FAILURE() << "no failure";
    } catch (const BodyTooLarge& e) {
        EXPECT_EQ(e.limit(), 1u << 20);
    }
    EXPECT_THROW(fetcher.fetch(server_.url("/announced.ts"), std::nullopt), BodyTooLarge);
    EXPECT_THROW(fetcher.fetch(server_.url("/live.ts"), ByteRange{3 << 20, 0}), BodyTooLarge);
    // 20 times the largest segment so far, when that is more.
    EXPECT_EQ(fetcher.fetch(server_.url("/small.ts"), std::nullopt), *small);
    EXPECT_EQ(fetcher.body_bound(), 20 * small->size());
    // A byte range past the bound passes when its answer announces it.
    EXPECT_EQ(fetcher.fetch(server_.url("/announced.ts"), ByteRange{3 << 20, 5}).size(), 3u << 20);

    // A server that ignores Range and never ends: the whole resource kept
    // on disk stops at the bound past the furthest range planned.
    SegmentFetcher whole_fetcher(bounded);
    const std::string live = server_.url("/live.ts");
    EXPECT_EQ(whole_fetcher.fetch(live, ByteRange{1000, 0}), small->substr(0, 1000));
    whole_fetcher.plan_range(live, ByteRange{1000, 300000});
    EXPECT_THROW(whole_fetcher.fetch(live, ByteRange{1000, 1000}), BodyTooLarge);
    std::uint64_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache_.path()))
        kept += entry.file_size();
    EXPECT_GT(kept, 301000u);
    EXPECT_LE(kept, 301000u + (1u << 20));
}

TEST_F(SegmentFetcherTest, StopEndsASlowTransferAtOnce)
{
    const auto released = std::make_shared<std::atomic<bool>>(false);
    server_.server().Get("/slow.ts", [released](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp2t", [released](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(50ms);
            return !*released && sink.write("\x47", 1);
        });
    });
    server_.start();

    std::atomic<bool> stop{false};
    SegmentFetcher fetcher(options([&] { return stop.load(); }));
    auto fetched = std::async(std::launch::async, [&] { return fetcher.fetch(server_.url("/slow.ts"), std::nullopt); });
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    ASSERT_EQ(fetched.wait_for(3s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_THROW(fetched.get(), FetchStopped);
    EXPECT_THROW(fetcher.fetch(server_.url("/slow.ts"), std::nullopt), FetchStopped);
    *released = true;
}

} // namespace
