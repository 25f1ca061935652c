// Signed segment addresses that expire while a download runs: each reading
// of the playlist issues a new token, good for a short while. A download
// whose tokens expire again and again ends with the right content; one whose
// new addresses are refused too, or whose playlist read again lists other
// segments at the old numbers, fails naming the segment. Either way the
// requests stay bounded, counted on the server.
#include "engine_fixture.h"

#include "http/failure_text.h"
#include "i18n/i18n.h"
#include "support/local_http_server.h"
#include "support/media_check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace larkspan::test {
namespace {

// A VOD playlist at /s/index.m3u8 whose segments /s/seg_N.ts take the token
// of the reading that listed them; a token is good for `lifetime` after its
// reading, then answered 403.
class SigningSite {
public:
    struct Rules {
        std::chrono::milliseconds lifetime{500};
        std::chrono::milliseconds segment_delay{0}; // after the token check, before the body
        // From this reading on (>0): an ad at the first number, every segment one further.
        int ad_from_reading = 0;
        // From this reading on (>0): its tokens are refused for `refused_path` ("": for every segment).
        int refused_from_reading = 0;
        std::string refused_path{};
        // The segments as byte ranges of one resource, /s/all.ts.
        bool byte_ranges = false;
    };

    SigningSite(const HlsStream& stream, const HlsStream& ad, Rules rules) : stream_(stream), rules_(std::move(rules))
    {
        for (std::size_t i = 0; i < stream.segments.size(); ++i) {
            std::string body = read_file(stream.segments[i]);
            ranges_.push_back(fmt::format("{}@{}", body.size(), bodies_["/s/all.ts"].size()));
            bodies_["/s/all.ts"] += body;
            bodies_[fmt::format("/s/seg_{}.ts", i)] = std::move(body);
        }
        bodies_["/s/ad.ts"] = read_file(ad.segments.front());
        server.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
    }
    ~SigningSite() { server.stop(); }

    std::string url() const { return server.url("/s/index.m3u8"); }
    int readings() const { return server.request_count("/s/index.m3u8"); }
    int segment_requests() const
    {
        std::lock_guard lock(mutex_);
        return segment_requests_;
    }
    // Segment requests made with a token of this reading or a later one.
    int requests_from_reading(int reading) const
    {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const auto& [token_reading, requests] : requests_by_reading_)
            count += token_reading >= reading ? requests : 0;
        return count;
    }
    // Whether the segment of this file name was ever answered with its body.
    bool served(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        return served_.contains("/s/" + name);
    }

    LocalHttpServer server;

private:
    std::string playlist(int reading) const
    {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
        if (rules_.ad_from_reading > 0 && reading >= rules_.ad_from_reading)
            text += fmt::format("#EXTINF:{:.6f},\nad.ts?token=t{}\n", stream_.durations.front(), reading);
        for (std::size_t i = 0; i < stream_.segments.size(); ++i) {
            text += fmt::format("#EXTINF:{:.6f},\n", stream_.durations[i]);
            if (rules_.byte_ranges)
                text += fmt::format("#EXT-X-BYTERANGE:{}\nall.ts?token=t{}\n", ranges_[i], reading);
            else
                text += fmt::format("seg_{}.ts?token=t{}\n", i, reading);
        }
        return text + "#EXT-X-ENDLIST\n";
    }

    void serve(const httplib::Request& request, httplib::Response& response)
    {
        const auto now = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        if (request.path == "/s/index.m3u8") {
            issued_.push_back(now);
            response.set_content(playlist(static_cast<int>(issued_.size())), "application/vnd.apple.mpegurl");
            return;
        }
        ++segment_requests_;
        int reading = 0;
        const std::string token = request.get_param_value("token");
        if (token.size() > 1)
            reading = std::atoi(token.c_str() + 1);
        ++requests_by_reading_[reading];
        const bool known = reading >= 1 && reading <= static_cast<int>(issued_.size());
        const bool expired = !known || now - issued_[static_cast<std::size_t>(reading - 1)] > rules_.lifetime;
        const bool refused = rules_.refused_from_reading > 0 && reading >= rules_.refused_from_reading &&
                             (rules_.refused_path.empty() || rules_.refused_path == request.path);
        const auto body = bodies_.find(request.path);
        if (expired || refused || body == bodies_.end()) {
            response.status = body == bodies_.end() ? 404 : 403;
            return;
        }
        served_.insert(request.path);
        lock.unlock();
        std::this_thread::sleep_for(rules_.segment_delay);
        response.set_content(body->second, "video/mp2t");
    }

    const HlsStream& stream_;
    const Rules rules_;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> ranges_; // of each segment in /s/all.ts, "length@offset"
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> issued_; // per reading
    std::map<int, int> requests_by_reading_;
    std::set<std::string> served_;
    int segment_requests_ = 0;
};

std::size_t total_size(const HlsStream& stream)
{
    std::size_t total = 0;
    for (const fs::path& segment : stream.segments)
        total += fs::file_size(segment);
    return total;
}

bool mp4_left(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".mp4")
            return true;
    }
    return false;
}

class SignedAddresses : public EngineTest {
protected:
    TaskInfo run(SigningSite& site, TaskManagerOptions options = {})
    {
        site.server.start();
        manager = make_manager(nullptr, std::move(options));
        const std::string name = manager->create_task(site.url(), "clip");
        EXPECT_TRUE(manager->start_task(name));
        return wait_until_finished(*manager, name);
    }
    const HlsStream& stream = hls_stream({12, 1, 1});
    const HlsStream& ad = hls_stream({2, 1, 1, 1});
    std::unique_ptr<DownloadTaskManager> manager;
};

// Tokens that expire again and again while the download goes on, slowed by
// the server or by the speed limit.
struct Pace {
    std::string label;
    std::chrono::milliseconds segment_delay;
    double limit_seconds; // >0: a speed limit that makes the download take about this long
    friend std::ostream& operator<<(std::ostream& out, const Pace& c) { return out << c.label; }
};

class TokensExpiring : public SignedAddresses, public ::testing::WithParamInterface<Pace> {};

TEST_P(TokensExpiring, CompleteWithTheRightContentInBoundedRequests)
{
    const HlsStream& stream = hls_stream({24, 1, 1});
    SigningSite::Rules rules;
    rules.lifetime = 400ms;
    rules.segment_delay = GetParam().segment_delay;
    SigningSite site(stream, ad, rules);
    TaskManagerOptions options;
    if (GetParam().limit_seconds > 0)
        options.speed_limit_bytes_per_second =
            static_cast<std::uint64_t>(static_cast<double>(total_size(stream)) / GetParam().limit_seconds);

    const TaskInfo task = run(site, options);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
    const int segments = static_cast<int>(stream.segments.size());
    EXPECT_GE(site.readings(), 3) << "the tokens expired twice at least";
    // One reading per streak of refusals (the three workers' refusals share
    // it), and a segment refused at most at its own address and at one that
    // was already old.
    EXPECT_LE(site.readings(), segments / 3);
    EXPECT_LE(site.segment_requests(), 3 * segments);
}

INSTANTIATE_TEST_SUITE_P(Renewal, TokensExpiring,
                         ::testing::Values(Pace{"PacedByTheServer", 250ms, 0}, Pace{"UnderASpeedLimit", 0ms, 2.0}),
                         [](const auto& info) { return info.param.label; });

// Renewals that cannot give the segment its own media: the download fails
// naming the first segment left, with its refusal, and leaves no MP4.
struct Unrenewable {
    std::string label;
    SigningSite::Rules rules;
    std::string cause_key;
    friend std::ostream& operator<<(std::ostream& out, const Unrenewable& c) { return out << c.label; }
};

class RenewalFails : public SignedAddresses, public ::testing::WithParamInterface<Unrenewable> {};

TEST_P(RenewalFails, NamingTheSegmentInBoundedRequests)
{
    SigningSite site(stream, ad, GetParam().rules);

    const TaskInfo task = run(site); // unlimited retries: only the renewal's own bound ends it

    ASSERT_EQ(task.status, TaskStatus::FAILED) << task.error_message;
    std::smatch named;
    ASSERT_TRUE(std::regex_search(task.error_message, named, std::regex(R"((seg_\d+|all)\.ts)"))) << task.error_message;
    if (!GetParam().rules.byte_ranges) {
        EXPECT_FALSE(site.served(named.str())) << task.error_message;
    }
    EXPECT_NE(task.error_message.find("403"), std::string::npos) << task.error_message;
    const std::string cause = i18n()(GetParam().cause_key, {{"cause", http::http_status_text(403)}, {"name", "seg_"}});
    EXPECT_NE(task.error_message.find(cause.substr(0, cause.find("seg_"))), std::string::npos)
        << cause << " / " << task.error_message;
    EXPECT_FALSE(mp4_left(downloads.path()));
    const int segments = static_cast<int>(stream.segments.size());
    EXPECT_LE(site.readings(), segments + 1);
    EXPECT_LE(site.segment_requests(), 3 * segments);
    if (GetParam().rules.ad_from_reading > 0) {
        EXPECT_EQ(site.requests_from_reading(GetParam().rules.ad_from_reading), 0) << "a neighbour's address was taken";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renewal, RenewalFails,
    ::testing::Values(
        Unrenewable{"OneSegmentRefusedAtItsNewAddress", {500ms, 250ms, 0, 2, "/s/seg_10.ts"}, "address_refused_fresh"},
        Unrenewable{"EveryNewAddressRefused", {500ms, 250ms, 0, 2, ""}, "address_refused_fresh"},
        Unrenewable{"AdPutInFrontAtTheOldNumbers", {500ms, 250ms, 2, 0, ""}, "address_renewed_other_segment"},
        Unrenewable{"AdPutInFrontOfByteRanges", {500ms, 250ms, 2, 0, "", true}, "address_renewed_other_segment"}),
    [](const auto& info) { return info.param.label; });

} // namespace
} // namespace larkspan::test
