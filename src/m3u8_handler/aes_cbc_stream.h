#pragma once
// AES-128-CBC decryption of a segment that arrives in pieces: each piece is
// decrypted as it comes, and the last block waits for the end, where its
// PKCS#7 padding is removed when valid (and kept when not).
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace larkspan {

class AesCbcStream {
public:
    // Throws DecryptionError for a key or an IV that is not 16 bytes.
    AesCbcStream(std::string_view key, std::string_view iv);

    // Appends to `plain` what `cipher` decrypts to, but for the last block seen.
    void update(std::string_view cipher, std::string& plain);
    // Appends the last block, its padding removed when valid. Throws
    // DecryptionError when the data's length is no multiple of 16.
    void finish(std::string& plain);

private:
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };

    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx_;
    std::string held_; // the last decrypted block, until more data or the end
    std::uint64_t consumed_ = 0;
};

} // namespace larkspan
