#include "downloader/segment_downloader.h"

#include "downloader/segment_run_state.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/request_headers.h"
#include "m3u8_handler/segment_decryptor.h"
#include "utils/helper.h"
#include "utils/media_sniffer.h"
#include "utils/text.h"
#include "utils/thread_name.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <deque>
#include <fstream>
#include <system_error>
#include <thread>

namespace larkspan {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds SEGMENT_TIMEOUT{30};

constexpr std::size_t IV_SIZE = 16;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDownloader");
    return logger;
}

std::optional<std::string> iv_from_text(std::string_view text)
{
    text = trim(text);
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (is_ascii_space(text[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || hex_digit(text[i]) < 0 || hex_digit(text[i + 1]) < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
        i += 2;
    }
    return bytes.size() == IV_SIZE ? std::optional<std::string>(bytes) : std::nullopt;
}

} // namespace

SegmentDownloader::SegmentDownloader(int max_concurrent, int max_retries, ProgressCallback progress_callback,
                                     SpeedCallback speed_callback, const std::optional<std::string>& referer,
                                     const std::optional<std::string>& origin)
    : max_concurrent(max_concurrent), max_retries(max_retries), progress_callback(std::move(progress_callback)),
      speed_callback(std::move(speed_callback))
{
    request_base.headers = make_request_headers(referer, origin);
}

SegmentDownloader::~SegmentDownloader()
{
    if (run_ && !run_->workers.empty()) {
        request_stop();
        for (auto& worker : run_->workers)
            worker.join();
    }
}

std::string SegmentDownloader::_sequence_to_iv(const SequenceNumber& sequence)
{
    if (!sequence.fits_unsigned_128()) {
        throw SequenceIvError("分片序号超出 IV 范围 (0 到 2^128-1): " + sequence.to_string());
    }
    const auto bytes = sequence.to_big_endian_128();
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> SegmentDownloader::_parse_iv(const IvValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return iv_from_text(*text);
    }
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
        return bytes->size() == IV_SIZE ? std::optional<std::string>(std::string(bytes->begin(), bytes->end()))
                                        : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> SegmentDownloader::_parse_iv(const std::optional<std::string>& text)
{
    return text ? _parse_iv(IvValue(*text)) : std::nullopt;
}

void SegmentDownloader::request_stop()
{
    // Under the run's lock: a run that begins meanwhile either clears this
    // stop before it or is stopped by it, never half of each.
    std::lock_guard lock(run_lock_);
    stop_event = true;
    if (run_)
        run_->schedule.stop();
}

http::RequestOptions SegmentDownloader::_request_options() const
{
    http::RequestOptions options = request_base;
    options.abort_if = [this, base = request_base.abort_if] { return _stopping() || (base && base()); };
    return options;
}

bool SegmentDownloader::_stopping() const
{
    return stop_event || (stop_condition && stop_condition());
}

std::uint64_t SegmentDownloader::downloaded_size() const
{
    std::lock_guard lock(size_lock_);
    return downloaded_size_;
}

std::size_t SegmentDownloader::retrying_count() const
{
    std::lock_guard lock(run_lock_);
    return run_ ? run_->schedule.retrying() : 0;
}

std::uint64_t SegmentDownloader::bytes_in_flight() const
{
    std::lock_guard lock(run_lock_);
    return run_ ? run_->in_flight_bytes.load() : 0;
}

std::pair<std::size_t, std::size_t>
SegmentDownloader::download_all_segments(const std::vector<SegmentInfo>& segments, const fs::path& output_dir,
                                         const std::optional<std::string>& encryption_key,
                                         std::optional<std::reference_wrapper<KeyCache>> key_uri_map)
{
    own_key_cache_.clear();
    begin_run(output_dir, key_uri_map ? key_uri_map->get() : own_key_cache_, encryption_key);
    add_segments(segments);
    end_of_input();
    return wait_run();
}

void SegmentDownloader::begin_run(const fs::path& output_dir, KeyCache& key_uri_map,
                                  const std::optional<std::string>& encryption_key)
{
    {
        std::lock_guard lock(size_lock_);
        downloaded_size_ = 0;
    }
    start_time_ = std::chrono::system_clock::now();
    start_steady_ = std::chrono::steady_clock::now();
    segment_output_paths.reset(output_dir);
    {
        std::lock_guard lock(counters_lock);
        counters_ = Counters{};
        first_failure_.reset();
    }
    auto run = std::make_unique<RunState>();
    run->output_dir = output_dir;
    run->encryption_key = encryption_key;
    const auto stopping = [this] { return _stopping(); };
    run->keys = std::make_unique<KeyStore>(_request_options(), key_uri_map);
    SegmentFetcherOptions fetcher{request_base.headers, SEGMENT_TIMEOUT, stopping,
                                  output_dir / WHOLE_RESOURCES_DIR_NAME};
    fetcher.proxy = request_base.proxy;
    fetcher.rate_limiter = request_base.rate_limiter;
    fetcher.secrets = request_base.secrets;
    fetcher.min_body_bound = min_body_bound;
    run->fetcher = std::make_unique<SegmentFetcher>(std::move(fetcher));
    for (const char* name : RESERVED_NAMES)
        run->namer.reserve(name);
    // The old run (its workers long joined) ends outside the lock.
    std::lock_guard lock(run_lock_);
    stop_event = false;
    run_.swap(run);
}

std::size_t SegmentDownloader::add_segments(const std::vector<SegmentInfo>& segments, std::optional<double> media_start)
{
    return add_segments(std::vector<SegmentInfo>(segments), media_start);
}

std::size_t SegmentDownloader::add_segments(std::vector<SegmentInfo>&& segments, std::optional<double> media_start)
{
    std::vector<double> media_times;
    if (media_start) {
        media_times.reserve(segments.size());
        double at = *media_start;
        for (const SegmentInfo& segment : segments) {
            media_times.push_back(at);
            at += std::isfinite(segment.duration) && segment.duration > 0 ? segment.duration : 0.0;
        }
    }
    std::size_t first = 0;
    {
        std::lock_guard lock(run_->items_mutex);
        first = run_->items.size();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            run_->items.push_back(_plan_item(std::move(segments[i]), first + i));
        }
    }
    run_->schedule.add(segments.size(), media_times);
    _start_workers(first + segments.size());
    return first;
}

void SegmentDownloader::end_of_input()
{
    {
        // Every name is chosen: what the namer remembers of them goes now,
        // not with the run (a long presentation names every segment).
        std::lock_guard lock(run_->items_mutex);
        run_->namer = SegmentNamer();
    }
    run_->schedule.end_input();
}

std::pair<std::size_t, std::size_t> SegmentDownloader::wait_run()
{
    for (auto& worker : run_->workers)
        worker.join();
    run_->workers.clear();
    // Stopped while waiting out a pause: those segments end here, as failed.
    for (const std::size_t index : run_->schedule.take_waiting()) {
        WorkItem& item = run_->items[index];
        log()->info("下载已取消: {}", item.segment_uri);
        _end_segment(item, SegmentOutcome::Failed, 0, i18n()("segment_cancelled"), true);
    }
    {
        std::lock_guard lock(run_->items_mutex);
        // The run has ended: its items and names go now, not with the downloader.
        std::deque<WorkItem>().swap(run_->items);
        run_->namer = SegmentNamer();
    }
    std::lock_guard lock(counters_lock);
    log()->info("下载完成: {} 成功, {} 失败", counters_.succeeded, counters_.failed);
    return {counters_.succeeded, counters_.failed};
}

SegmentDownloader::WorkItem SegmentDownloader::_plan_item(SegmentInfo&& segment, std::size_t index)
{
    WorkItem item;
    item.index = index;
    item.byte_range = segment.byte_range;
    if (segment.byte_range)
        run_->fetcher->plan_range(segment.uri, *segment.byte_range);
    std::string name = file_namer ? file_namer(index) : std::string();
    if (name.empty())
        name = run_->namer.name_for(segment.uri, index);
    segment_output_paths.push_back(path_from_utf8(name).native());
    item.segment_uri = std::move(segment.uri);
    if (run_->encryption_key)
        item.keys().key = run_->encryption_key;
    if (!segment.key || segment.key->method != "AES-128")
        return item;
    const KeyInfo& key_info = *segment.key;
    SegmentKeying& keys = item.keys();
    // An AES-128 key without a URI keeps an empty key URL: the segment then
    // fails as undecryptable instead of being stored still encrypted.
    keys.key_url = key_info.uri.value_or("");
    keys.sequence = segment.sequence;
    const bool has_iv_text = key_info.iv && !key_info.iv->empty();
    keys.iv = _parse_iv(key_info.iv);
    if (!keys.iv) {
        if (has_iv_text)
            log()->warn("无法解析 IV: {}，将尝试使用分片序号 {}", *key_info.iv, keys.sequence->to_string());
        keys.iv = _sequence_to_iv(*keys.sequence);
    }
    if (index == 0) {
        log()->info("加密方法: {}, IV 类型: {}, 分片序号: {}", *key_info.method,
                    has_iv_text ? "explicit" : "sequence-based", keys.sequence->to_string());
    }
    return item;
}

void SegmentDownloader::_start_workers(std::size_t items)
{
    const std::size_t wanted = std::min(static_cast<std::size_t>(std::max(max_concurrent, 1)), items);
    while (run_->workers.size() < wanted) {
        const std::string name = "segment-worker-" + std::to_string(run_->workers.size());
        run_->workers.emplace_back([this, name] { _worker(name); });
    }
}

void SegmentDownloader::_worker(const std::string& name)
{
    set_current_thread_name(name);
    log()->debug("{} 已启动", name);
    try {
        while (const auto index = run_->schedule.take([this] { return _stopping(); }))
            _work_on(*index);
    } catch (const std::exception& e) {
        // A failing callback ends this worker only; the others go on.
        log()->error("{} 异常结束: {}", name, e.what());
    } catch (...) {
        log()->error("{} 异常结束", name);
    }
    log()->debug("{} 已结束", name);
}

void SegmentDownloader::_work_on(std::size_t index)
{
    WorkItem* item = nullptr;
    {
        std::lock_guard lock(run_->items_mutex);
        item = &run_->items[index];
    }
    if (_stopping()) {
        log()->info("下载已取消: {}", item->segment_uri);
        _end_segment(*item, SegmentOutcome::Failed, 0, i18n()("segment_cancelled"), true);
        return;
    }
    if (reuse_existing) {
        if (const auto kept = reuse_existing(index, segment_output_paths[index])) {
            _end_segment(*item, SegmentOutcome::Written, *kept, {});
            return;
        }
    }
    std::uint64_t written = 0;
    try {
        written = _attempt(*item);
    } catch (const std::exception& e) {
        _after_failure(*item, e);
        return;
    }
    _end_segment(*item, SegmentOutcome::Written, written, {});
}

void SegmentDownloader::_end_segment(WorkItem& item, SegmentOutcome outcome, std::uint64_t bytes,
                                     const std::string& cause, bool stopped)
{
    // A segment broken off by a stop did not fail: the cause lies elsewhere.
    if (outcome == SegmentOutcome::Failed && !stopped)
        _record_failure(item.index, item.segment_uri, cause);
    // The schedule learns last: the run may end as soon as it does.
    struct Done {
        WorkSchedule& schedule;
        std::size_t index;
        ~Done() { schedule.done(index); }
    } done{run_->schedule, item.index};
    if (segment_done_callback)
        segment_done_callback(SegmentResult{item.index, segment_output_paths[item.index], outcome, bytes, cause,
                                            stopped, item.segment_uri});
    _report_segment_done(outcome, item.segment_uri);
    // An ended item's address and key sources are never read again: they go
    // now, not with the run (a long presentation holds one item per segment).
    std::string().swap(item.segment_uri);
    item.keying.reset();
}

void SegmentDownloader::_report_segment_done(SegmentOutcome outcome, const std::string& segment_uri)
{
    std::size_t total = 0;
    {
        std::lock_guard lock(run_->items_mutex);
        total = run_->items.size();
    }
    std::lock_guard lock(counters_lock);
    ++counters_.processed;
    // A skipped segment is a hole, not a failure of the run.
    if (outcome == SegmentOutcome::Written)
        ++counters_.succeeded;
    else if (outcome == SegmentOutcome::Failed)
        ++counters_.failed;
    if (progress_callback) {
        progress_callback(counters_.processed, total, segment_uri);
    }
    if (speed_callback) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_steady_;
        if (elapsed.count() > 0) {
            speed_callback(static_cast<double>(downloaded_size()) / elapsed.count());
        }
    }
}

std::optional<SegmentFailure> SegmentDownloader::first_failure() const
{
    std::lock_guard lock(counters_lock);
    return first_failure_;
}

void SegmentDownloader::_record_failure(std::size_t index, const std::string& uri, const std::string& cause)
{
    std::lock_guard lock(counters_lock);
    if (!first_failure_ || index < first_failure_->index) {
        first_failure_ = SegmentFailure{index, uri, cause};
    }
}

bool SegmentDownloader::download_segment(const std::string& segment_uri, const fs::path& output_path,
                                         const std::optional<std::string>& key, const std::optional<std::string>& iv,
                                         const std::optional<std::string>& key_url,
                                         const std::optional<SequenceNumber>& sequence)
{
    KeyCache keys;
    begin_run(output_path.parent_path(), keys);
    WorkItem item;
    item.segment_uri = segment_uri;
    segment_output_paths.push_back(output_path.filename().native());
    if (key || iv || key_url || sequence) {
        SegmentKeying& keys = item.keys();
        keys.key = key;
        keys.iv = iv;
        keys.key_url = key_url;
        keys.sequence = sequence;
    }
    {
        std::lock_guard lock(run_->items_mutex);
        run_->items.push_back(std::move(item));
    }
    run_->schedule.add(1);
    _start_workers(1);
    end_of_input();
    return wait_run().first == 1;
}

} // namespace larkspan
