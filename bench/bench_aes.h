/*
 * One-shot encryption of a whole string held in memory: a single init, update and final pass
 * through OpenSSL's EVP interface fills one buffer, which is then cut to the bytes written.
 */
#pragma once
// AES-128-CBC with PKCS#7 padding, to serve encrypted segments in benchmarks.
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace bench {

inline std::string aes128_cbc_encrypt(const std::string& plain, const std::string& key, const std::string& iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so 16 spare bytes cover the worst case: 32 bytes of input give
    // 48, and so do 33.
    std::string out(plain.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

} // namespace bench
