#include "m3u8_handler/segment_decryptor.h"

#include "i18n/i18n.h"
#include "m3u8_handler/aes_cbc_stream.h"
#include "m3u8_handler/encryption_support.h"

#include "constants/constants.h"
#include "logger/logger.h"

#include <chrono>
#include <memory>

namespace larkspan {

namespace {

constexpr std::chrono::seconds KEY_TIMEOUT{10};
constexpr std::size_t MAX_KEY_BYTES = 4096;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDecryptor");
    return logger;
}

} // namespace

std::string SegmentDecryptor::get_decryption_key(const std::string& key_url,
                                                 const std::optional<http::Headers>& headers,
                                                 const std::function<bool()>& stop)
{
    http::RequestOptions base;
    base.headers = headers ? *headers : http::Headers{{"User-Agent", std::string(USER_AGENT)}};
    base.abort_if = stop;
    return get_decryption_key(key_url, base);
}

std::string SegmentDecryptor::get_decryption_key(const std::string& key_url, const http::RequestOptions& base)
{
    // A key written into the playlist itself is decoded, not fetched.
    if (key_url.starts_with("data:")) {
        if (const auto escape = bad_percent_escape(key_url)) {
            log()->error("下载解密密钥失败: data: URI 含无效的百分号转义 {}", *escape);
            throw DecryptionError(i18n()("key_data_uri_bad_escape", {{"escape", *escape}}));
        }
        if (auto key = decode_data_uri(key_url)) {
            return *key;
        }
        log()->error("下载解密密钥失败: {}", "data: URI");
        throw DecryptionError(i18n()("key_data_uri_invalid"));
    }
    log()->debug("下载解密密钥: {}", key_url);
    try {
        http::RequestOptions options = base;
        options.connect_timeout = KEY_TIMEOUT;
        options.stall_timeout = KEY_TIMEOUT;
        // A key is 16 bytes: a body that goes on is no key, and not kept.
        std::string key;
        http::get_to_sink(
            key_url,
            [&](std::string_view chunk) {
                if (key.size() + chunk.size() > MAX_KEY_BYTES) {
                    throw DecryptionError(i18n()("key_too_large", {{"limit", static_cast<long long>(MAX_KEY_BYTES)}}));
                }
                key.append(chunk);
                return true;
            },
            options);
        return key;
    } catch (const std::exception& e) {
        log()->error("下载解密密钥失败: {}", e.what());
        throw;
    }
}

std::string SegmentDecryptor::decrypt_aes128(std::string_view data, std::string_view key, std::string_view iv)
{
    AesCbcStream stream(key, iv);
    std::string plain;
    plain.reserve(data.size());
    stream.update(data, plain);
    stream.finish(plain);
    return plain;
}

} // namespace larkspan
