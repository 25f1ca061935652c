// One attempt at one segment (fetch, decrypt, check, write) and what follows
// a failed attempt.
#include "downloader/segment_downloader.h"

#include "downloader/segment_fetcher.h"
#include "downloader/segment_run_state.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/segment_decryptor.h"
#include "utils/helper.h"
#include "utils/media_sniffer.h"
#include "utils/url_path.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace larkspan {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDownloader");
    return logger;
}

// A segment that can never be decrypted or stored; never retried.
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

// What a signed address that has expired is answered with.
bool is_address_refused(const http::HttpError* error)
{
    return error && (error->status() == 401 || error->status() == 403 || error->status() == 410);
}

bool is_error_page(ContentKind kind)
{
    return kind == ContentKind::Html || kind == ContentKind::Xml || kind == ContentKind::Json;
}

} // namespace

std::uint64_t SegmentDownloader::_attempt(WorkItem& item)
{
    if (item.key_url && !item.key_looked_up && !item.key_url->empty()) {
        // The run's one fetch of this key, shared by every segment under it.
        item.key_looked_up = true;
        item.key_source = item.key_url;
        if (auto key = run_->keys->resolve(*item.key_url)) {
            item.key = std::move(key);
            item.key_url.reset();
        }
    }
    std::string data = _fetch(item);
    if (item.key || item.key_url)
        data = _decrypt(item, std::move(data));
    if (const ContentKind kind = sniff_content(std::string_view(data).substr(0, 4096)); !is_media_content(kind)) {
        log()->warn("片段内容不是媒体数据 ({}): {}", content_kind_text(kind), item.segment_uri);
        throw ContentError(i18n()("segment_not_media", {{"kind", content_kind_text(kind)}}));
    }
    _write_segment(item.output_path, data);
    return data.size();
}

std::string SegmentDownloader::_fetch(const WorkItem& item)
{
    // Bytes of this attempt count as in flight until it ends, whatever way.
    struct InFlight {
        std::atomic<std::uint64_t>& total;
        std::uint64_t mine = 0;
        ~InFlight() { total -= mine; }
    } in_flight{run_->in_flight_bytes};
    return run_->fetcher->fetch(item.segment_uri, item.byte_range, [&](std::size_t bytes) {
        in_flight.mine += bytes;
        run_->in_flight_bytes += bytes;
        if (bytes_callback)
            bytes_callback(bytes);
    });
}

std::string SegmentDownloader::_decrypt(WorkItem& item, std::string data)
{
    // An error page answered in place of the encrypted segment. Ciphertext is
    // arbitrary bytes and may begin like a page by chance, so only what does
    // not also decrypt into media counts as one.
    const ContentKind raw_kind = sniff_content(std::string_view(data).substr(0, 4096));
    const auto error_page = [&] {
        log()->warn("片段内容不是媒体数据 ({}): {}", content_kind_text(raw_kind), item.segment_uri);
        return ContentError(i18n()("segment_not_media", {{"kind", content_kind_text(raw_kind)}}));
    };
    if (is_error_page(raw_kind) && data.size() % 16 != 0)
        throw error_page();
    std::optional<std::string> key = item.key;
    if (!key) {
        if (item.key_url->empty()) {
            log()->error("缺少密钥 URI，无法解密片段: {}", item.segment_uri);
            throw Undecryptable(i18n()("segment_key_uri_missing"));
        }
        // Fetched for this attempt only; the run's store failed to get it.
        key = SegmentDecryptor::get_decryption_key(*item.key_url, _request_options());
    }
    std::optional<std::string> iv = item.iv;
    if (!iv && item.sequence)
        iv = _sequence_to_iv(*item.sequence);
    if (!iv) {
        log()->error("缺少可用 IV，无法解密片段: {}", item.segment_uri);
        throw Undecryptable(i18n()("segment_iv_missing"));
    }
    std::string plain = SegmentDecryptor::decrypt_aes128(data, *key, *iv);
    if (is_media_content(sniff_content(std::string_view(plain).substr(0, 4096))))
        return plain;
    if (is_error_page(raw_kind))
        throw error_page();
    if (!item.key_source)
        return plain;
    // Garbage out of a segment that came whole: the key is the suspect.
    if (auto fresh = run_->keys->refetch(*item.key_source, *key)) {
        std::string again = SegmentDecryptor::decrypt_aes128(std::move(data), *fresh, *iv);
        if (is_media_content(sniff_content(std::string_view(again).substr(0, 4096)))) {
            item.key = std::move(fresh);
            item.key_url.reset();
            return again;
        }
    }
    log()->error("密钥无法解密片段: {} - {}", *item.key_source, item.segment_uri);
    throw Undecryptable(i18n()("segment_key_wrong", {{"url", *item.key_source}}));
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
    const bool soft = dynamic_cast<const ContentError*>(&error) != nullptr;
    const std::string cause = http_error ? http_cause(*http_error) : error.what();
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
        log()->error("片段内容多次不是媒体数据，放弃: {}", item.segment_uri);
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
    if (retry_callback)
        retry_callback(item.segment_uri, item.failures, cause);
    run_->schedule.retry_at(item.index, WorkSchedule::Clock::now() + retry_pause);
}

} // namespace larkspan
