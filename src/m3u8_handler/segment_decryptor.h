#pragma once
// HLS AES-128: the key fetch and the CBC decryption of a whole body.
// Stateless; safe to call from several threads at once.
#include "http/http_client.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace larkspan {

// A decryption that cannot be done (bad key or IV length, data length that is
// no multiple of 16), in the user's language. Not an HTTP failure: never
// retried.
class DecryptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SegmentDecryptor {
public:
    // The key bytes, unchecked. Without headers only the User-Agent is sent.
    // Passes http::HttpError on unchanged; `stop` (may be empty) ends the
    // request at once with http::RequestStopped. A data: URI is decoded;
    // DecryptionError when it cannot be.
    static std::string get_decryption_key(const std::string& key_url,
                                          const std::optional<http::Headers>& headers = std::nullopt,
                                          const std::function<bool()>& stop = {});
    // The same, made as `base` says (headers, proxy, speed limit, abort_if).
    static std::string get_decryption_key(const std::string& key_url, const http::RequestOptions& base);

    // AES-128-CBC over the whole data; PKCS#7 padding removed when valid, the
    // data returned whole when it is not. Throws DecryptionError. Segments are
    // decrypted as they arrive, with AesCbcStream.
    static std::string decrypt_aes128(std::string_view data, std::string_view key, std::string_view iv);
};

} // namespace larkspan
