#include "downloader/segment_fetcher.h"

#include "downloader/window_transfer.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/helper.h"
#include "utils/system_error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>

namespace larkspan {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MAX_RESERVE = std::uint64_t{64} << 20;
constexpr std::uint64_t CUT_BUFFER = std::uint64_t{64} << 10;
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentFetcher");
    return logger;
}

// Holds a body to the fetcher's bound on its way to the caller's sink.
class BoundedSink : public WindowSink {
public:
    BoundedSink(WindowSink& target, std::uint64_t limit, bool byte_range)
        : target_(target), limit_(limit), byte_range_(byte_range)
    {
    }

    void restart() override
    {
        taken_ = 0;
        target_.restart();
    }
    void announced(std::optional<std::uint64_t> window_bytes) override
    {
        // A byte range's size is the playlist's word: a larger one announced
        // for it is let in. A whole body announced too large is refused here.
        if (window_bytes) {
            if (*window_bytes > limit_ && !byte_range_) {
                throw BodyTooLarge(limit_);
            }
            limit_ = std::max(limit_, *window_bytes);
        }
        target_.announced(window_bytes);
    }
    void take(std::string_view bytes) override
    {
        if (taken_ + bytes.size() > limit_) {
            throw BodyTooLarge(limit_);
        }
        taken_ += bytes.size();
        target_.take(bytes);
    }
    std::uint64_t taken() const { return taken_; }

private:
    WindowSink& target_;
    std::uint64_t taken_ = 0;
    std::uint64_t limit_;
    const bool byte_range_;
};

// A small body in memory.
class StringSink : public WindowSink {
public:
    void restart() override { body_.clear(); }
    void announced(std::optional<std::uint64_t> window_bytes) override
    {
        if (window_bytes) {
            body_.reserve(static_cast<std::size_t>(std::min(*window_bytes, MAX_RESERVE)));
        }
    }
    void take(std::string_view bytes) override { body_.append(bytes); }
    std::string& body() { return body_; }

private:
    std::string body_;
};

// A whole resource streamed into a file.
class FileSink : public WindowSink {
public:
    explicit FileSink(fs::path path) : path_(std::move(path)) { restart(); }

    void restart() override
    {
        out_.close();
        out_.open(path_, std::ios::binary | std::ios::trunc);
        check();
    }
    void announced(std::optional<std::uint64_t>) override {}
    void take(std::string_view bytes) override
    {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        check();
    }
    void finish()
    {
        out_.close();
        check();
    }

private:
    void check()
    {
        if (!out_) {
            const std::error_code error(errno, std::generic_category());
            throw std::runtime_error(i18n()("segment_write_failed", {{"name", path_to_utf8(path_.filename())},
                                                                     {"error", system_error_text(error)}}));
        }
    }

    fs::path path_;
    std::ofstream out_;
};

void check_range(const ByteRange& range)
{
    if (range.length == 0 || range.offset > std::numeric_limits<std::uint64_t>::max() - range.length) {
        throw std::invalid_argument(i18n()("segment_range_invalid"));
    }
}

} // namespace

BodyTooLarge::BodyTooLarge(std::uint64_t limit)
    : std::runtime_error(i18n()("segment_too_large", {{"limit", format_file_size(static_cast<double>(limit))}})),
      limit_(limit)
{
}

struct SegmentFetcher::WholeResource {
    enum class State { Idle, Loading, Ready };
    State state = State::Idle;
    fs::path file;
    std::exception_ptr failure; // of the last load that failed
    std::uint64_t failed_loads = 0;
};

SegmentFetcher::SegmentFetcher(SegmentFetcherOptions options) : options_(std::move(options))
{
}

SegmentFetcher::~SegmentFetcher()
{
    for (const auto& file : cache_files_) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

std::uint64_t SegmentFetcher::body_bound() const
{
    const std::uint64_t largest = largest_.load();
    const std::uint64_t scaled = largest > options_.min_body_bound / BOUND_FACTOR ? largest * BOUND_FACTOR : 0;
    return std::max(options_.min_body_bound, scaled);
}

bool SegmentFetcher::_stopping() const
{
    return options_.stop && options_.stop();
}

http::RequestOptions SegmentFetcher::_request_options() const
{
    auto options = http::RequestOptions::with_timeout(options_.timeout, options_.headers);
    options.abort_if = options_.stop;
    options.proxy = options_.proxy;
    options.rate_limiter = options_.rate_limiter;
    options.secrets = options_.secrets;
    return options;
}

std::string SegmentFetcher::fetch(const std::string& uri, const std::optional<ByteRange>& range,
                                  const std::function<void(std::size_t)>& on_bytes)
{
    StringSink sink;
    fetch(uri, range, sink, on_bytes);
    return std::move(sink.body());
}

std::uint64_t SegmentFetcher::fetch(const std::string& uri, const std::optional<ByteRange>& range, WindowSink& sink,
                                    const std::function<void(std::size_t)>& on_bytes)
{
    if (_stopping()) {
        throw FetchStopped(uri);
    }
    if (range) {
        check_range(*range);
        plan_range(uri, *range);
        bool whole_known = false;
        {
            std::lock_guard lock(whole_mutex_);
            whole_known = whole_.contains(uri);
        }
        if (whole_known) {
            return _cut_from_whole(uri, *range, sink, on_bytes);
        }
    }
    const std::uint64_t size = _fetch_streamed(uri, range, sink, on_bytes);
    std::uint64_t largest = largest_.load();
    while (size > largest && !largest_.compare_exchange_weak(largest, size)) {
    }
    return size;
}

std::uint64_t SegmentFetcher::_fetch_streamed(const std::string& uri, const std::optional<ByteRange>& range,
                                              WindowSink& sink, const std::function<void(std::size_t)>& on_bytes)
{
    WindowRequest request{uri, _request_options(), ByteWindow{}, range.has_value()};
    if (range) {
        request.window = ByteWindow{range->offset, range->offset + range->length};
    }
    BoundedSink bounded(sink, body_bound(), range.has_value());
    try {
        const WindowOutcome outcome = transfer_window(request, bounded, on_bytes);
        if (outcome.range_ignored && range) {
            _remember_range_ignored(uri);
        }
    } catch (const WindowNotServed& e) {
        if (!range || !e.range_ignored()) {
            throw;
        }
        // A 200 that does not hold the range (the whole resource cut short,
        // or only the range's bytes sent as if they were the resource): every
        // later answer would be the same, so the range comes from the whole.
        _remember_range_ignored(uri);
        sink.restart();
        return _cut_from_whole(uri, *range, sink, on_bytes);
    }
    return bounded.taken();
}

void SegmentFetcher::plan_range(const std::string& uri, const ByteRange& range)
{
    if (range.offset > std::numeric_limits<std::uint64_t>::max() - range.length) {
        return; // refused when it is asked for
    }
    std::lock_guard lock(whole_mutex_);
    std::uint64_t& end = range_ends_[uri];
    end = std::max(end, range.offset + range.length);
}

void SegmentFetcher::_remember_range_ignored(const std::string& uri)
{
    std::lock_guard lock(whole_mutex_);
    if (!whole_.contains(uri)) {
        log()->info("服务器不支持 Range，之后的片段从整个文件中截取: {}", uri);
        whole_.emplace(uri, std::make_shared<WholeResource>());
    }
}

std::shared_ptr<SegmentFetcher::WholeResource> SegmentFetcher::_whole_entry(const std::string& uri)
{
    std::lock_guard lock(whole_mutex_);
    return whole_.at(uri);
}

std::uint64_t SegmentFetcher::_cut_from_whole(const std::string& uri, const ByteRange& range, WindowSink& sink,
                                              const std::function<void(std::size_t)>& on_bytes)
{
    const auto whole = _loaded_whole(uri, on_bytes);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(whole->file, ec);
    const std::uint64_t got = ec || size <= range.offset ? 0 : std::min(range.length, size - range.offset);
    if (got < range.length) {
        // The resource may have changed on the server: fetch it again next time.
        {
            std::lock_guard lock(whole_mutex_);
            if (whole->state == WholeResource::State::Ready) {
                whole->state = WholeResource::State::Idle;
            }
        }
        throw WindowNotServed(i18n()("segment_range_short", {{"expected", static_cast<long long>(range.length)},
                                                             {"received", static_cast<long long>(got)}}),
                              uri);
    }
    std::ifstream in(whole->file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(range.offset));
    sink.announced(range.length);
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(range.length, CUT_BUFFER)), '\0');
    for (std::uint64_t left = range.length; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) {
            throw WindowNotServed(
                i18n()("segment_range_short", {{"expected", static_cast<long long>(range.length)},
                                               {"received", static_cast<long long>(range.length - left)}}),
                uri);
        }
        sink.take(std::string_view(buffer.data(), n));
        left -= n;
    }
    return range.length;
}

// One worker loads the resource; the others wait for it and share its
// outcome: the file, or the failure of that load.
std::shared_ptr<SegmentFetcher::WholeResource>
SegmentFetcher::_loaded_whole(const std::string& uri, const std::function<void(std::size_t)>& on_bytes)
{
    const auto whole = _whole_entry(uri);
    std::unique_lock lock(whole_mutex_);
    const std::uint64_t failed_before = whole->failed_loads;
    while (whole->state == WholeResource::State::Loading) {
        whole_changed_.wait_for(lock, STOP_POLL);
        if (_stopping()) {
            throw FetchStopped(uri);
        }
    }
    if (whole->failed_loads != failed_before) {
        std::rethrow_exception(whole->failure); // the load this call waited for
    }
    if (whole->state == WholeResource::State::Ready) {
        return whole;
    }
    whole->state = WholeResource::State::Loading;
    if (whole->file.empty()) {
        // Named after this fetcher: another one may keep files in the same folder.
        whole->file = options_.cache_dir /
                      fmt::format("whole-{:x}-{}.part", reinterpret_cast<std::uintptr_t>(this), cache_files_.size());
        cache_files_.push_back(whole->file);
    }
    lock.unlock();
    try {
        _load_whole(uri, *whole, on_bytes);
    } catch (...) {
        lock.lock();
        whole->state = WholeResource::State::Idle;
        whole->failure = std::current_exception();
        ++whole->failed_loads;
        whole_changed_.notify_all();
        throw;
    }
    lock.lock();
    whole->state = WholeResource::State::Ready;
    whole_changed_.notify_all();
    return whole;
}

void SegmentFetcher::_load_whole(const std::string& uri, WholeResource& whole,
                                 const std::function<void(std::size_t)>& on_bytes)
{
    log()->info("下载整个文件以截取片段: {}", uri);
    fs::create_directories(options_.cache_dir);
    std::uint64_t furthest = 0;
    {
        std::lock_guard lock(whole_mutex_);
        furthest = range_ends_[uri];
    }
    const std::uint64_t bound = body_bound();
    FileSink file(whole.file);
    BoundedSink sink(file, furthest > UINT64_MAX - bound ? UINT64_MAX : furthest + bound, false);
    transfer_window(WindowRequest{uri, _request_options(), ByteWindow{}, false}, sink, on_bytes);
    file.finish();
}

} // namespace larkspan
