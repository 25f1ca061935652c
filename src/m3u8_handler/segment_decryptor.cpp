#include "m3u8_handler/segment_decryptor.h"

#include "i18n/i18n.h"
#include "m3u8_handler/encryption_support.h"

#include "constants/constants.h"
#include "logger/logger.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>

namespace larkspan {

namespace {

constexpr std::size_t BLOCK = 16;
constexpr std::chrono::seconds KEY_TIMEOUT{10};

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDecryptor");
    return logger;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The failure is logged in the log's language and raised in the user's.
[[noreturn]] void fail(const std::string& log_text, const std::string& user_text)
{
    log()->error("AES-128 解密失败: {}", log_text);
    throw DecryptionError(user_text);
}

void check_lengths(std::size_t data, std::size_t key, std::size_t iv)
{
    const auto number = [](std::size_t n) { return static_cast<long long>(n); };
    if (key != 16) {
        fail("密钥长度无效: " + std::to_string(key) + " 字节，AES-128 需要 16 字节",
             i18n()("decrypt_key_length", {{"length", number(key)}}));
    }
    if (iv != BLOCK) {
        fail("IV 长度无效: " + std::to_string(iv) + " 字节，需要 16 字节",
             i18n()("decrypt_iv_length", {{"length", number(iv)}}));
    }
    if (data % BLOCK != 0) {
        fail("数据长度 " + std::to_string(data) + " 不是 16 的倍数",
             i18n()("decrypt_data_length", {{"length", number(data)}}));
    }
    if (data > static_cast<std::size_t>(INT32_MAX - BLOCK)) {
        fail("数据过大，无法解密", i18n()("decrypt_data_too_large"));
    }
}

void cbc_decrypt_in_place(std::string& data, std::string_view key, std::string_view iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    auto* buffer = reinterpret_cast<unsigned char*>(data.data());
    int written = 0;
    int final_written = 0;
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_DecryptUpdate(ctx.get(), buffer, &written, buffer, static_cast<int>(data.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), buffer + written, &final_written) == 1;
    if (!ok || static_cast<std::size_t>(written + final_written) != data.size()) {
        fail("OpenSSL AES-128-CBC 解密出错", i18n()("decrypt_failed"));
    }
}

void remove_pkcs7_padding(std::string& data)
{
    if (data.empty()) {
        return;
    }
    const auto n = static_cast<unsigned char>(data.back());
    if (n < 1 || n > BLOCK || n > data.size()) {
        return;
    }
    for (std::size_t i = data.size() - n; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != n) {
            return;
        }
    }
    data.resize(data.size() - n);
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
        return http::get(key_url, options).body;
    } catch (const std::exception& e) {
        log()->error("下载解密密钥失败: {}", e.what());
        throw;
    }
}

std::string SegmentDecryptor::decrypt_aes128(std::string data, std::string_view key, std::string_view iv)
{
    check_lengths(data.size(), key.size(), iv.size());
    cbc_decrypt_in_place(data, key, iv);
    remove_pkcs7_padding(data);
    return data;
}

} // namespace larkspan
