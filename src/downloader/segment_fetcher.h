#pragma once
// Fetches segment bodies for one task run, shared by its worker threads:
// bounded in size, stopped at once on cancel, resumed after a cut-off, and
// exact against servers that ignore Range.
#include "downloader/window_transfer.h"
#include "http/http_client.h"
#include "m3u8_handler/segment_info.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace larkspan {

// The stop predicate turned true; the transfer in flight was ended.
using FetchStopped = http::RequestStopped;

// A body past the fetcher's bound: a live stream or a whole file where a
// segment was expected. Not retryable.
class BodyTooLarge : public std::runtime_error {
public:
    explicit BodyTooLarge(std::uint64_t limit);
    std::uint64_t limit() const noexcept { return limit_; }

private:
    std::uint64_t limit_;
};

// A body is bounded by the greater of `min_body_bound` and 20 times the
// largest body fetched so far: a segment that much larger than the others is
// no segment of the same stream.
inline constexpr std::uint64_t MIN_BODY_BOUND = std::uint64_t{256} << 20;

struct SegmentFetcherOptions {
    http::Headers headers;
    std::chrono::seconds timeout{30}; // connect and stall time-out per request
    std::function<bool()> stop;       // true: abort every transfer at once
    // Where whole resources of servers that ignore Range are kept.
    std::filesystem::path cache_dir;
    std::uint64_t min_body_bound = MIN_BODY_BOUND;
    // How requests reach the server, and the speed limit they share.
    http::ProxySettings proxy{};
    std::shared_ptr<http::RateLimiter> rate_limiter{};
    std::shared_ptr<http::SiteSecrets> secrets{}; // the task's cookies and secret headers
};

class SegmentFetcher {
public:
    static constexpr std::uint64_t BOUND_FACTOR = 20;

    explicit SegmentFetcher(SegmentFetcherOptions options);
    // Removes the files of whole resources it kept.
    ~SegmentFetcher();
    SegmentFetcher(const SegmentFetcher&) = delete;
    SegmentFetcher& operator=(const SegmentFetcher&) = delete;

    // Streams the body of `uri`, or of `range` of it, to `sink`; the bytes it
    // took. `on_bytes(n)` is called as bytes arrive (for a live speed
    // figure), on the calling thread. Throws http::HttpError (retryable),
    // WindowNotServed (an answer that does not hold the range; retried a
    // few times), FetchStopped, BodyTooLarge, what the sink throws, and
    // std::invalid_argument for an empty range or one past 2^64 - 1.
    std::uint64_t fetch(const std::string& uri, const std::optional<ByteRange>& range, WindowSink& sink,
                        const std::function<void(std::size_t)>& on_bytes = {});
    // The same into memory, for bodies that are known to be small.
    std::string fetch(const std::string& uri, const std::optional<ByteRange>& range,
                      const std::function<void(std::size_t)>& on_bytes = {});

    // The bound a body must stay within now.
    std::uint64_t body_bound() const;
    // A range that will be asked for. The whole resource of a server that
    // ignores Range is bounded by the body bound past the furthest range
    // planned or asked for.
    void plan_range(const std::string& uri, const ByteRange& range);

private:
    struct WholeResource;

    std::uint64_t _fetch_streamed(const std::string& uri, const std::optional<ByteRange>& range, WindowSink& sink,
                                  const std::function<void(std::size_t)>& on_bytes);
    std::uint64_t _cut_from_whole(const std::string& uri, const ByteRange& range, WindowSink& sink,
                                  const std::function<void(std::size_t)>& on_bytes);
    std::shared_ptr<WholeResource> _loaded_whole(const std::string& uri,
                                                 const std::function<void(std::size_t)>& on_bytes);
    void _load_whole(const std::string& uri, WholeResource& whole, const std::function<void(std::size_t)>& on_bytes);
    std::shared_ptr<WholeResource> _whole_entry(const std::string& uri);
    void _remember_range_ignored(const std::string& uri);
    http::RequestOptions _request_options() const;
    bool _stopping() const;

    const SegmentFetcherOptions options_;
    std::atomic<std::uint64_t> largest_{0};

    std::mutex whole_mutex_;
    std::condition_variable whole_changed_;
    // URLs whose server answered a range request with the whole resource.
    std::map<std::string, std::shared_ptr<WholeResource>> whole_;
    std::map<std::string, std::uint64_t> range_ends_; // the furthest range end of each URL
    std::vector<std::filesystem::path> cache_files_;
};

} // namespace larkspan
