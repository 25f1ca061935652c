#pragma once
// Where the body of one segment attempt goes as it arrives: through AES-128
// decryption when the segment has a key, past a picture put in front of it,
// checked on its first bytes for an error page, and into the segment's file.
// A few kilobytes stay in memory whatever the body's size.
#include "downloader/window_transfer.h"
#include "m3u8_handler/aes_cbc_stream.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace larkspan {

// A segment that can never be decrypted or stored; never retried.
class Undecryptable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key decrypts the body's first bytes into no media: it may be stale.
// The transfer ends with it; the caller fetches the key anew, outside any
// transfer, and the segment again with the fresh key.
class KeyRefused : public std::runtime_error {
public:
    explicit KeyRefused(std::string key) : std::runtime_error("key refused"), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

struct SegmentCipher {
    std::string key;
    std::string iv;
    // Garbage out of the key throws KeyRefused; otherwise the plaintext's own
    // check refuses it.
    bool key_may_be_stale = false;
};

class SegmentBodyWriter : public WindowSink {
public:
    // What the soft-error check reads of a body.
    static constexpr std::size_t SNIFF_BYTES = 4096;
    // Ciphertext kept until the key is judged.
    static constexpr std::size_t CIPHER_HEAD = 8192;
    // How far behind a leading picture MPEG-TS is looked for.
    static constexpr std::size_t IMAGE_LOOKAHEAD = std::size_t{1} << 20;

    SegmentBodyWriter(std::filesystem::path output, std::string segment_uri, std::optional<SegmentCipher> cipher);
    // Removes the file unless the body was finished.
    ~SegmentBodyWriter() override;
    SegmentBodyWriter(const SegmentBodyWriter&) = delete;
    SegmentBodyWriter& operator=(const SegmentBodyWriter&) = delete;

    void restart() override;
    void announced(std::optional<std::uint64_t>) override {}
    // Throws ContentError (an error page), KeyRefused, DecryptionError, and
    // std::runtime_error when the file cannot be written.
    void take(std::string_view bytes) override;
    // The body has ended: the last block and the checks of a short body are
    // done and the file is closed. The bytes written; throws as take().
    std::uint64_t finish();

private:
    void _judge_cipher(bool whole);
    void _plain(std::string_view bytes);
    void _judge_plain(bool whole);
    void _write(std::string_view bytes);
    [[noreturn]] void _fail_write();

    const std::filesystem::path output_;
    const std::string segment_uri_;
    const std::optional<SegmentCipher> cipher_;

    std::string cipher_head_; // until the key is judged
    std::unique_ptr<AesCbcStream> stream_;
    std::string decrypted_;  // scratch for one piece
    std::string plain_head_; // until the plaintext is judged
    std::size_t image_scan_ = 0;
    bool plain_judged_ = false;

    std::ofstream out_;
    bool opened_ = false;
    bool finished_ = false;
    std::uint64_t written_ = 0;
};

} // namespace larkspan
