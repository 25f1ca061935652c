#pragma once
#include <string>

namespace larkspan::test {

// AES-128-CBC with PKCS#7 padding, as an HLS packager writes segments.
std::string aes128_cbc_encrypt(const std::string& plain, const std::string& key, const std::string& iv,
                               bool pad = true);

// Sixteen bytes from 32 hexadecimal digits.
std::string hex_bytes(const std::string& hex);

} // namespace larkspan::test
