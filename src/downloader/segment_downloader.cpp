#include "downloader/segment_downloader.h"

#include "downloader/segment_namer.h"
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
#include <fstream>
#include <system_error>
#include <thread>

namespace larkspan {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds SEGMENT_TIMEOUT{30};
constexpr std::chrono::seconds RETRY_PAUSE{1};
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

// A segment that cannot be decrypted at all; its cause is logged already.
class Undecryptable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "HTTP 404", or the transport's own words without the URL.
std::string http_cause(const http::HttpError& e)
{
    if (e.status() > 0) {
        return "HTTP " + std::to_string(e.status());
    }
    const std::string text = e.what();
    const auto url_at = text.rfind(" (");
    return url_at == std::string::npos ? text : text.substr(0, url_at);
}

} // namespace

SegmentDownloader::SegmentDownloader(int max_concurrent, int max_retries, ProgressCallback progress_callback,
                                     SpeedCallback speed_callback, const std::optional<std::string>& referer,
                                     const std::optional<std::string>& origin)
    : max_concurrent(max_concurrent), max_retries(max_retries), progress_callback(std::move(progress_callback)),
      speed_callback(std::move(speed_callback)), headers(make_request_headers(referer, origin))
{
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
    {
        std::lock_guard lock(stop_mutex_);
        stop_event = true;
    }
    stop_signal_.notify_all();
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

std::pair<std::size_t, std::size_t>
SegmentDownloader::download_all_segments(const std::vector<SegmentInfo>& segments, const fs::path& output_dir,
                                         const std::optional<std::string>& encryption_key,
                                         std::optional<std::reference_wrapper<KeyCache>> key_uri_map)
{
    {
        std::lock_guard lock(size_lock_);
        downloaded_size_ = 0;
    }
    start_time_ = std::chrono::system_clock::now();
    start_steady_ = std::chrono::steady_clock::now();
    stop_event = false;
    segment_output_paths.clear();
    KeyCache own_cache;
    KeyCache& key_cache = key_uri_map ? key_uri_map->get() : own_cache;
    {
        std::lock_guard lock(counters_lock);
        counters_ = Counters{};
        first_failure_.reset();
    }

    const std::vector<WorkItem> items = _plan(segments, output_dir, encryption_key, key_cache);
    _run_workers(items);

    std::lock_guard lock(counters_lock);
    log()->info("下载完成: {} 成功, {} 失败", counters_.succeeded, counters_.failed);
    return {counters_.succeeded, counters_.failed};
}

std::vector<SegmentDownloader::WorkItem> SegmentDownloader::_plan(const std::vector<SegmentInfo>& segments,
                                                                  const fs::path& output_dir,
                                                                  const std::optional<std::string>& encryption_key,
                                                                  KeyCache& key_cache)
{
    SegmentNamer namer;
    for (const char* name : RESERVED_NAMES) {
        namer.reserve(name);
    }
    std::vector<WorkItem> items;
    items.reserve(segments.size());
    segment_output_paths.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        WorkItem item;
        item.index = i;
        item.segment_uri = segments[i].uri;
        item.byte_range = segments[i].byte_range;
        item.output_path = output_dir / path_from_utf8(namer.name_for(segments[i].uri, i));
        item.key = encryption_key;
        segment_output_paths.push_back(item.output_path);
        _resolve_key(item, segments[i], i, key_cache);
        items.push_back(std::move(item));
    }
    return items;
}

void SegmentDownloader::_resolve_key(WorkItem& item, const SegmentInfo& segment, std::size_t index, KeyCache& key_cache)
{
    if (!segment.key || segment.key->method != "AES-128") {
        return;
    }
    const KeyInfo& key_info = *segment.key;
    // An AES-128 key without a URI keeps an empty key URL: the segment then
    // fails as undecryptable instead of being stored still encrypted.
    item.key_url = key_info.uri.value_or("");
    if (!item.key_url->empty() && !key_cache.contains(*item.key_url)) {
        try {
            key_cache[*item.key_url] = SegmentDecryptor::get_decryption_key(*item.key_url, headers);
        } catch (const std::exception& e) {
            log()->error("获取加密密钥失败: {}", e.what());
        }
    }
    if (const auto cached = key_cache.find(*item.key_url); cached != key_cache.end()) {
        item.key = cached->second;
        item.key_url.reset();
    }
    item.sequence = segment.sequence;
    const bool has_iv_text = key_info.iv && !key_info.iv->empty();
    item.iv = _parse_iv(key_info.iv);
    if (!item.iv) {
        if (has_iv_text) {
            log()->warn("无法解析 IV: {}，将尝试使用分片序号 {}", *key_info.iv, item.sequence->to_string());
        }
        item.iv = _sequence_to_iv(*item.sequence);
    }
    if (index == 0) {
        log()->info("加密方法: {}, IV 类型: {}, 分片序号: {}", *key_info.method,
                    has_iv_text ? "explicit" : "sequence-based", item.sequence->to_string());
    }
}

void SegmentDownloader::_run_workers(const std::vector<WorkItem>& items)
{
    if (items.empty()) {
        return;
    }
    const std::size_t worker_count = std::min(static_cast<std::size_t>(std::max(max_concurrent, 1)), items.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
        const std::string name = "segment-worker-" + std::to_string(i);
        workers.emplace_back([this, name, &items, &next] { _worker(name, items, next); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

void SegmentDownloader::_worker(const std::string& name, const std::vector<WorkItem>& items,
                                std::atomic<std::size_t>& next)
{
    set_current_thread_name(name);
    log()->debug("{} 已启动", name);
    try {
        while (!_stopping()) {
            const std::size_t index = next.fetch_add(1);
            if (index >= items.size()) {
                break;
            }
            const WorkItem& item = items[index];
            std::string cause;
            const bool ok = _download(item, cause);
            if (!ok) {
                _record_failure(item.index, item.segment_uri, cause);
            }
            if (segment_done_callback) {
                segment_done_callback(item.index, item.output_path, ok);
            }
            _report_segment_done(ok, items.size(), item.segment_uri);
        }
    } catch (const std::exception& e) {
        // A failing callback ends this worker only; the others go on.
        log()->error("{} 异常结束: {}", name, e.what());
    } catch (...) {
        log()->error("{} 异常结束", name);
    }
    log()->debug("{} 已结束", name);
}

void SegmentDownloader::_report_segment_done(bool succeeded, std::size_t total, const std::string& segment_uri)
{
    std::lock_guard lock(counters_lock);
    ++counters_.processed;
    ++(succeeded ? counters_.succeeded : counters_.failed);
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
    WorkItem item{0, segment_uri, output_path, key, iv, key_url, sequence, std::nullopt};
    std::string cause;
    return _download(item, cause);
}

bool SegmentDownloader::_download(const WorkItem& item, std::string& cause)
{
    const std::string& segment_uri = item.segment_uri;
    // A key fetched here serves this segment's later attempts only.
    std::optional<std::string> segment_key = item.key;
    int failures = 0;
    while (true) {
        if (_stopping()) {
            log()->info("下载已取消: {}", segment_uri);
            return false;
        }
        try {
            return _attempt(item, segment_key, item.iv, item.key_url, item.sequence);
        } catch (const std::exception& e) {
            const auto* http_error = dynamic_cast<const http::HttpError*>(&e);
            const bool retryable = http_error || dynamic_cast<const ContentError*>(&e);
            cause = http_error ? http_cause(*http_error) : e.what();
            if (!retryable) {
                if (!dynamic_cast<const Undecryptable*>(&e)) {
                    log()->error("片段下载异常: {}", e.what());
                }
                return false;
            }
            ++failures;
            if (max_retries > 0 && failures >= max_retries) {
                log()->error("片段下载失败，已达最大重试次数: {}", segment_uri);
                return false;
            }
            log()->warn("片段下载失败，准备重试 ({}): {} - {}", failures, segment_uri, e.what());
            if (_stopping()) {
                return false;
            }
            if (retry_callback) {
                retry_callback(segment_uri, failures, cause);
            }
            _pause_before_retry();
        }
    }
}

std::string SegmentDownloader::_fetch(const std::string& segment_uri, const std::optional<ByteRange>& range) const
{
    auto options = http::RequestOptions::with_timeout(SEGMENT_TIMEOUT, headers);
    if (!range) {
        return http::get(segment_uri, options).body;
    }
    if (range->length == 0) {
        throw ContentError(i18n()("segment_range_invalid"));
    }
    const std::uint64_t last = range->offset + range->length - 1;
    options.headers.emplace_back("Range", "bytes=" + std::to_string(range->offset) + "-" + std::to_string(last));
    std::string body = http::get(segment_uri, options).body;
    if (body.size() == range->length) {
        return body; // 206 with the range
    }
    // A server that ignores Range sends the whole resource: cut it to the range.
    if (body.size() > last) {
        return body.substr(range->offset, range->length);
    }
    throw ContentError(i18n()("segment_range_short", {{"expected", static_cast<long long>(range->length)},
                                                      {"received", static_cast<long long>(body.size())}}));
}

bool SegmentDownloader::_attempt(const WorkItem& item, std::optional<std::string>& key,
                                 const std::optional<std::string>& iv, const std::optional<std::string>& key_url,
                                 const std::optional<SequenceNumber>& sequence)
{
    const std::string& segment_uri = item.segment_uri;
    std::string data = _fetch(segment_uri, item.byte_range);
    if (key || key_url) {
        if (!key) {
            if (key_url->empty()) {
                log()->error("缺少密钥 URI，无法解密片段: {}", segment_uri);
                throw Undecryptable(i18n()("segment_key_uri_missing"));
            }
            key = SegmentDecryptor::get_decryption_key(*key_url, headers);
        }
        std::optional<std::string> segment_iv =
            iv ? _parse_iv(IvValue(std::vector<std::uint8_t>(iv->begin(), iv->end()))) : std::nullopt;
        if (!segment_iv && sequence) {
            segment_iv = _sequence_to_iv(*sequence);
        }
        if (!segment_iv) {
            log()->error("缺少可用 IV，无法解密片段: {}", segment_uri);
            throw Undecryptable(i18n()("segment_iv_missing"));
        }
        data = SegmentDecryptor::decrypt_aes128(std::move(data), *key, *segment_iv);
    }
    if (const ContentKind kind = sniff_content(std::string_view(data).substr(0, 4096)); !is_media_content(kind)) {
        log()->warn("片段内容不是媒体数据 ({}): {}", content_kind_text(kind), segment_uri);
        throw ContentError(i18n()("segment_not_media", {{"kind", content_kind_text(kind)}}));
    }
    _write_segment(item.output_path, data);
    return true;
}

void SegmentDownloader::_write_segment(const fs::path& output_path, const std::string& data)
{
    if (output_path.has_parent_path()) {
        fs::create_directories(output_path.parent_path());
    }
    std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        // A partial file must never pass for the segment (a full disk, say).
        const std::error_code write_error(errno, std::generic_category());
        std::error_code ec;
        fs::remove(output_path, ec);
        throw std::runtime_error(i18n()("segment_write_failed", {{"name", path_to_utf8(output_path.filename())},
                                                                 {"error", write_error.message()}}));
    }
    std::lock_guard lock(size_lock_);
    downloaded_size_ += data.size();
}

void SegmentDownloader::_pause_before_retry()
{
    std::unique_lock lock(stop_mutex_);
    stop_signal_.wait_for(lock, RETRY_PAUSE, [this] { return _stopping(); });
}

} // namespace larkspan
