/*
 * Hands out decryption keys by URL to many threads, fetching through SegmentDecryptor and keeping
 * results in the caller's cache. Two levels of lock work together: a mutex per URL is held for a
 * whole fetch, while mutex_ guards the maps for moments only. The URL's mutex is taken first, so a
 * slow key server holds up only those who want the same key.
 */
#include "downloader/key_store.h"

#include "logger/logger.h"
#include "m3u8_handler/segment_decryptor.h"

namespace larkspan {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDownloader");
    return logger;
}

} // namespace

KeyStore::KeyStore(http::RequestOptions base, KeyCache& cache) : base_(std::move(base)), cache_(cache)
{
}

std::mutex& KeyStore::url_mutex(const std::string& url)
{
    std::lock_guard lock(mutex_);
    // The reference outlives the lock: entries are not removed, and a later insertion does not
    // move the mutex.
    auto& slot = url_mutexes_[url];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::optional<std::string> KeyStore::resolve(const std::string& url)
{
    // One fetch per URL at a time: the others wait and then find it cached.
    std::lock_guard fetching(url_mutex(url));
    {
        std::lock_guard lock(mutex_);
        if (const auto it = cache_.find(url); it != cache_.end())
            return it->second;
    }
    try {
        std::string key = SegmentDecryptor::get_decryption_key(url, base_);
        std::lock_guard lock(mutex_);
        cache_[url] = key;
        return key;
    } catch (const std::exception& e) {
        log()->error("获取加密密钥失败: {}", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> KeyStore::refetch(const std::string& url, const std::string& stale)
{
    std::lock_guard fetching(url_mutex(url));
    {
        std::lock_guard lock(mutex_);
        if (refetched_.contains(url)) {
            // Another segment asked already: use what that fetch brought.
            const auto it = cache_.find(url);
            // A key that differs from the caller's is worth trying; the same one would decrypt to
            // the same bytes.
            if (it != cache_.end() && it->second != stale)
                return it->second;
            return std::nullopt;
        }
        // Marked before the fetch, so a fetch that fails uses up the one extra try as well.
        refetched_.insert(url);
    }
    try {
        std::string key = SegmentDecryptor::get_decryption_key(url, base_);
        log()->warn("密钥解密结果不是媒体数据，已重新获取密钥: {}", url);
        if (key == stale)
            return std::nullopt;
        std::lock_guard lock(mutex_);
        cache_[url] = key;
        return key;
    } catch (const std::exception& e) {
        log()->error("获取加密密钥失败: {}", e.what());
        return std::nullopt;
    }
}

} // namespace larkspan
