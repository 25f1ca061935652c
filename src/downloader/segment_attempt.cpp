// One attempt at one segment (fetch, decrypt, check, write) and what follows
// a failed attempt.
#include "downloader/segment_downloader.h"

#include "downloader/segment_body_writer.h"
#include "downloader/segment_fetcher.h"
#include "downloader/segment_run_state.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/segment_decryptor.h"
#include "utils/helper.h"
#include "utils/system_error_text.h"
#include "utils/url_path.h"

namespace larkspan {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDownloader");
    return logger;
}

// The failure's catalogued text ("HTTP 404：服务器上找不到该内容"); the client has
// logged its detail.
std::string http_cause(const http::HttpError& e)
{
    return e.what();
}

// What a signed address that has expired is answered with.
bool is_address_refused(const http::HttpError* error)
{
    return error && (error->status() == 401 || error->status() == 403 || error->status() == 410);
}

} // namespace

std::uint64_t SegmentDownloader::_attempt(WorkItem& item)
{
    SegmentKeying* keys = item.keying.get();
    if (keys && keys->key_url && !keys->key_looked_up && !keys->key_url->empty()) {
        // The run's one fetch of this key, shared by every segment under it.
        keys->key_looked_up = true;
        keys->key_source = keys->key_url;
        if (auto key = run_->keys->resolve(*keys->key_url)) {
            keys->key = std::move(key);
            keys->key_url.reset();
        }
    }
    std::optional<SegmentCipher> cipher = _cipher_for(item);
    std::optional<std::string> fresh;
    try {
        return _store_body(item, cipher);
    } catch (const KeyRefused& refused) {
        // Garbage out of a segment that came whole: the key is the suspect,
        // fetched once more (outside the transfer), and the segment with it.
        fresh = run_->keys->refetch(*keys->key_source, refused.key());
    }
    const auto key_wrong = [&] {
        log()->error("密钥无法解密片段: {} - {}", *keys->key_source, item.segment_uri);
        return Undecryptable(i18n()("segment_key_wrong", {{"url", *keys->key_source}}));
    };
    if (!fresh)
        throw key_wrong();
    cipher->key = *fresh;
    try {
        const std::uint64_t written = _store_body(item, cipher);
        keys->key = std::move(fresh);
        keys->key_url.reset();
        return written;
    } catch (const KeyRefused&) {
        throw key_wrong();
    }
}

std::uint64_t SegmentDownloader::_store_body(const WorkItem& item, const std::optional<SegmentCipher>& cipher)
{
    // Streamed to its file: memory holds a few kilobytes of it at a time.
    SegmentBodyWriter body(segment_output_paths[item.index], item.segment_uri, cipher);
    _fetch(item, body);
    const std::uint64_t written = body.finish();
    std::lock_guard lock(size_lock_);
    downloaded_size_ += written;
    return written;
}

void SegmentDownloader::_fetch(const WorkItem& item, WindowSink& body)
{
    // Bytes of this attempt count as in flight until it ends, whatever way.
    struct InFlight {
        std::atomic<std::uint64_t>& total;
        std::uint64_t mine = 0;
        ~InFlight() { total -= mine; }
    } in_flight{run_->in_flight_bytes};
    run_->fetcher->fetch(item.segment_uri, item.byte_range, body, [&](std::size_t bytes) {
        in_flight.mine += bytes;
        run_->in_flight_bytes += bytes;
        if (bytes_callback)
            bytes_callback(bytes);
    });
}

std::optional<SegmentCipher> SegmentDownloader::_cipher_for(const WorkItem& item)
{
    const SegmentKeying* keys = item.keying.get();
    if (!keys || (!keys->key && !keys->key_url))
        return std::nullopt;
    SegmentCipher cipher;
    if (keys->key) {
        cipher.key = *keys->key;
    } else if (keys->key_url->empty()) {
        log()->error("缺少密钥 URI，无法解密片段: {}", item.segment_uri);
        throw Undecryptable(i18n()("segment_key_uri_missing"));
    } else {
        // Fetched for this attempt only; the run's store failed to get it.
        cipher.key = SegmentDecryptor::get_decryption_key(*keys->key_url, _request_options());
    }
    std::optional<std::string> iv = keys->iv;
    if (!iv && keys->sequence)
        iv = _sequence_to_iv(*keys->sequence);
    if (!iv) {
        log()->error("缺少可用 IV，无法解密片段: {}", item.segment_uri);
        throw Undecryptable(i18n()("segment_iv_missing"));
    }
    cipher.iv = std::move(*iv);
    cipher.key_may_be_stale = keys->key_source.has_value();
    return cipher;
}

bool SegmentDownloader::_renew_address(WorkItem& item, const std::string& cause)
{
    if (!address_renewer)
        return false;
    RenewedAddress renewed = address_renewer(item.index, item.segment_uri, cause);
    if (renewed.stopped || _stopping()) {
        _end_segment(item, SegmentOutcome::Failed, 0, i18n()("segment_cancelled"), true);
        return true;
    }
    if (renewed.give_up) {
        _end_segment(item, SegmentOutcome::Failed, 0, *renewed.give_up);
        return true;
    }
    if (!renewed.uri || *renewed.uri == item.segment_uri)
        return false;
    log()->info("片段地址已更新，立即重试: {}", url_file_name(*renewed.uri));
    item.segment_uri = std::move(*renewed.uri);
    run_->schedule.retry_at(item.index, WorkSchedule::Clock::now());
    return true;
}

void SegmentDownloader::_after_failure(WorkItem& item, const std::exception& error)
{
    const auto* http_error = dynamic_cast<const http::HttpError*>(&error);
    // Like an error page, a body that does not hold its range is the same
    // however often it is asked for.
    const bool soft =
        dynamic_cast<const ContentError*>(&error) != nullptr || dynamic_cast<const WindowNotServed*>(&error) != nullptr;
    const std::string cause = http_error ? http_cause(*http_error) : exception_text(error);
    if (_stopping() || dynamic_cast<const FetchStopped*>(&error) ||
        dynamic_cast<const http::TransferAborted*>(&error)) {
        log()->info("下载已取消: {}", item.segment_uri);
        _end_segment(item, SegmentOutcome::Failed, 0, i18n()("segment_cancelled"), true);
        return;
    }
    if (!http_error && !soft) {
        if (!dynamic_cast<const Undecryptable*>(&error))
            log()->error("片段下载异常: {}", error.what());
        _end_segment(item, SegmentOutcome::Failed, 0, cause);
        return;
    }
    if (is_address_refused(http_error) && _renew_address(item, cause))
        return;
    ++item.failures;
    // An error page stays one however often it is asked for.
    if (soft && ++item.soft_failures > SOFT_ERROR_RETRIES) {
        log()->error("片段内容多次不可用，放弃: {} - {}", item.segment_uri, cause);
        _end_segment(item, SegmentOutcome::Failed, 0, cause);
        return;
    }
    if (max_retries > 0 && item.failures >= max_retries) {
        log()->error("片段下载失败，已达最大重试次数: {}", item.segment_uri);
        _end_segment(item, SegmentOutcome::Failed, 0, cause);
        return;
    }
    if (retry_filter && !retry_filter(item.index)) {
        log()->warn("片段已离开直播窗口，放弃重试: {} - {}", item.segment_uri, error.what());
        _end_segment(item, SegmentOutcome::Skipped, 0, cause);
        return;
    }
    log()->warn("片段下载失败，准备重试 ({}): {} - {}", item.failures, item.segment_uri, error.what());
    // Told once the segment counts as waiting, so a report it causes shows
    // it so; the item is another worker's from then on.
    const std::size_t index = item.index;
    const std::string uri = item.segment_uri;
    const int failures = item.failures;
    run_->schedule.retry_at(item.index, WorkSchedule::Clock::now() + retry_pause);
    if (retry_callback)
        retry_callback(index, uri, failures, cause);
}

} // namespace larkspan
