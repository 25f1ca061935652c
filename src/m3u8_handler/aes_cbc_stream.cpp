#include "m3u8_handler/aes_cbc_stream.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/segment_decryptor.h"

#include <algorithm>

namespace larkspan {

namespace {

constexpr std::size_t BLOCK = 16;
// EVP counts in int: big pieces go through in slices.
constexpr std::size_t SLICE = std::size_t{1} << 20;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDecryptor");
    return logger;
}

// The failure is logged in the log's language and raised in the user's.
[[noreturn]] void fail(const std::string& log_text, const std::string& user_text)
{
    log()->error("AES-128 解密失败: {}", log_text);
    throw DecryptionError(user_text);
}

long long number(std::uint64_t n)
{
    return static_cast<long long>(n);
}

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// PKCS#7 padding of the last block: its length when valid, else 0.
std::size_t padding_of(std::string_view block)
{
    if (block.empty()) {
        return 0;
    }
    const auto n = static_cast<unsigned char>(block.back());
    if (n < 1 || n > BLOCK || n > block.size()) {
        return 0;
    }
    const bool valid =
        std::all_of(block.end() - n, block.end(), [n](char c) { return static_cast<unsigned char>(c) == n; });
    return valid ? n : 0;
}

} // namespace

AesCbcStream::AesCbcStream(std::string_view key, std::string_view iv) : ctx_(EVP_CIPHER_CTX_new())
{
    if (key.size() != 16) {
        fail("密钥长度无效: " + std::to_string(key.size()) + " 字节，AES-128 需要 16 字节",
             i18n()("decrypt_key_length", {{"length", number(key.size())}}));
    }
    if (iv.size() != BLOCK) {
        fail("IV 长度无效: " + std::to_string(iv.size()) + " 字节，需要 16 字节",
             i18n()("decrypt_iv_length", {{"length", number(iv.size())}}));
    }
    if (!ctx_ || EVP_DecryptInit_ex(ctx_.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv)) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
        fail("OpenSSL AES-128-CBC 初始化出错", i18n()("decrypt_failed"));
    }
}

void AesCbcStream::update(std::string_view cipher, std::string& plain)
{
    consumed_ += cipher.size();
    const std::size_t start = plain.size();
    plain.append(held_);
    held_.clear();
    while (!cipher.empty()) {
        const std::string_view slice = cipher.substr(0, SLICE);
        cipher.remove_prefix(slice.size());
        // Whole blocks come out; OpenSSL keeps a partial one for the next call.
        const std::size_t at = plain.size();
        plain.resize(at + slice.size() + BLOCK);
        int written = 0;
        if (EVP_DecryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(plain.data() + at), &written, bytes(slice),
                              static_cast<int>(slice.size())) != 1) {
            fail("OpenSSL AES-128-CBC 解密出错", i18n()("decrypt_failed"));
        }
        plain.resize(at + static_cast<std::size_t>(written));
    }
    // The last block may be padding: it waits for the end.
    const std::size_t keep = std::min(BLOCK, plain.size() - start);
    held_.assign(plain, plain.size() - keep, keep);
    plain.resize(plain.size() - keep);
}

void AesCbcStream::finish(std::string& plain)
{
    if (consumed_ % BLOCK != 0) {
        fail("数据长度 " + std::to_string(consumed_) + " 不是 16 的倍数",
             i18n()("decrypt_data_length", {{"length", number(consumed_)}}));
    }
    unsigned char rest[BLOCK];
    int written = 0;
    if (EVP_DecryptFinal_ex(ctx_.get(), rest, &written) != 1 || written != 0) {
        fail("OpenSSL AES-128-CBC 解密出错", i18n()("decrypt_failed"));
    }
    plain.append(held_, 0, held_.size() - padding_of(held_));
    held_.clear();
}

} // namespace larkspan
