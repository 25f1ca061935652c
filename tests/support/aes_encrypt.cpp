/*
 * Encrypts test data with OpenSSL in one pass and turns hexadecimal text into the raw bytes that
 * keys and vectors need. A failing cipher call ends in an exception.
 */
#include "support/aes_encrypt.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace larkspan::test {

std::string aes128_cbc_encrypt(const std::string& plain, const std::string& key, const std::string& iv, bool pad)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes: 15 bytes become 16, and 16 become 32, so one extra block is
    // enough.
    std::string out(plain.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    // Key and vector must hold 16 bytes each; their sizes are not checked. Without padding, a
    // length that is no multiple of 16 makes the final step fail.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), buffer, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), buffer + written, &final_written) != 1) {
        throw std::runtime_error("test encryption failed");
    }
    out.resize(static_cast<std::size_t>(written + final_written));
    return out;
}

std::string hex_bytes(const std::string& hex)
{
    std::string bytes;
    // A last digit without a partner is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

} // namespace larkspan::test
