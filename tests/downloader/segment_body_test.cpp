// Segment bodies on their way to disk: memory stays small whatever a server
// sends, AES-128 decrypts as the bytes arrive, error pages are known by
// their first bytes, and a picture in front of MPEG-TS is taken off.
#include "downloader/segment_downloader.h"
#include "i18n/i18n.h"
#include "support/aes_encrypt.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "utils/helper.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

using namespace larkspan;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Counts = std::pair<std::size_t, std::size_t>;

const std::string KEY = test::hex_bytes("2b7e151628aed2a6abf7158809cf4f3c");
const std::string IV = test::hex_bytes("000102030405060708090a0b0c0d0e0f");

// MPEG-TS-looking bytes: a sync byte every 188, random payload.
std::string ts_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = i % 188 == 0 ? '\x47' : static_cast<char>(random() & 0xFF);
    return bytes;
}

// One AES block decrypted on its own (ECB), to choose a ciphertext first.
std::string decrypt_block(const std::string& block, const std::string& key)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(32, '\0');
    int n = 0;
    int m = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(block.data()), 16);
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// `plain` under KEY with a ciphertext that begins with `first_block` (16
// bytes): the IV is chosen to make it so. Returns (IV, ciphertext).
std::pair<std::string, std::string> encrypt_beginning_with(const std::string& plain, const std::string& first_block)
{
    std::string iv = decrypt_block(first_block, KEY);
    for (std::size_t i = 0; i < 16; ++i)
        iv[i] = static_cast<char>(iv[i] ^ plain[i]);
    return {iv, first_block + test::aes128_cbc_encrypt(plain.substr(16), KEY, first_block)};
}

// VmRSS or VmHWM (the peak since the last reset) of this process.
std::uint64_t status_bytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Makes VmHWM start again from the present VmRSS; false where not allowed.
bool reset_peak_rss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

std::uint64_t folder_bytes(const fs::path& dir)
{
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec))
            total += entry.file_size(ec);
    }
    return total;
}

class SegmentBodyTest : public ::testing::Test {
protected:
    // Serves `body` in pieces of `piece` bytes.
    void serve(const std::string& path, std::string body, std::size_t piece)
    {
        auto shared = std::make_shared<const std::string>(std::move(body));
        server_.server().Get(path, [shared, piece](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(shared->size(), "video/mp2t",
                                     [shared, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(shared->data() + offset, std::min(length, piece));
                                     });
        });
    }
    std::string url(const std::string& path) const { return server_.url(path); }

    test::LocalHttpServer server_{24};
    test::TempDir dir_;
};

SegmentInfo segment(const std::string& uri, std::optional<KeyInfo> key = std::nullopt)
{
    return SegmentInfo{uri, 4.0, std::move(key), SequenceNumber(0)};
}

// Ten workers on bodies that never end: each goes to disk up to the body
// bound and fails there, naming its segment; memory hardly grows.
TEST_F(SegmentBodyTest, EndlessBodiesOfTenWorkersGoToDiskNotToMemory)
{
    const auto chunk = std::make_shared<const std::string>(ts_bytes(188 * 350, 1));
    std::atomic<std::uint64_t> served{0};
    server_.server().Get(R"(/live/\d+\.ts)", [&, chunk](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp2t", [&, chunk](std::size_t, httplib::DataSink& sink) {
            served += chunk->size();
            return sink.write(chunk->data(), chunk->size());
        });
    });
    server_.start();
    constexpr std::uint64_t BOUND = std::uint64_t{40} << 20;
    std::vector<SegmentInfo> segments;
    for (int i = 0; i < 10; ++i)
        segments.push_back(segment(url("/live/" + std::to_string(i) + ".ts")));

    SegmentDownloader downloader(10, 3);
    downloader.min_body_bound = BOUND;
    const bool peak_known = reset_peak_rss();
    const std::uint64_t rss_before = status_bytes("VmRSS");
    std::atomic<bool> running{true};
    std::uint64_t peak_rss = rss_before;
    std::uint64_t peak_disk = 0;
    std::thread sampler([&] {
        while (running) {
            peak_rss = std::max(peak_rss, status_bytes("VmRSS"));
            peak_disk = std::max(peak_disk, folder_bytes(dir_.path()));
            std::this_thread::sleep_for(10ms);
        }
    });
    const Counts counts = downloader.download_all_segments(segments, dir_.path());
    running = false;
    sampler.join();
    if (peak_known)
        peak_rss = std::max(peak_rss, status_bytes("VmHWM"));
    RecordProperty("rss_growth_kib", std::to_string((peak_rss - rss_before) >> 10));

    EXPECT_EQ(counts, Counts(0, 10));
    EXPECT_GE(served.load(), 10 * BOUND);
#ifndef __SANITIZE_THREAD__ // ThreadSanitizer's shadow memory doubles what any allocation costs
    EXPECT_LT(peak_rss - rss_before, std::uint64_t{64} << 20) << "served " << (served >> 20) << " MiB";
#endif
    EXPECT_GT(peak_disk, 0u);
    EXPECT_LE(peak_disk, 10 * BOUND);
    // Never retried, each named with the bound; no file left behind.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(server_.request_count("/live/" + std::to_string(i) + ".ts"), 1) << i;
    const auto failure = downloader.first_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->uri, url("/live/0.ts"));
    EXPECT_EQ(failure->cause, i18n()("segment_too_large", {{"limit", format_file_size(static_cast<double>(BOUND))}}));
    EXPECT_EQ(folder_bytes(dir_.path()), 0u);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// Decrypted as they arrive, in pieces of any size, the segments come out
// exactly as they went in: padding, a ciphertext that begins like a page, a
// key that is right only when fetched once more.
TEST_F(SegmentBodyTest, StreamedAesSegmentsDecryptByteExact)
{
    const std::string stale = test::hex_bytes("000102030405060708090a0b0c0d0e0f");
    std::atomic<int> key_requests{0};
    server_.server().Get("/key.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(key_requests++ == 0 ? stale : KEY, "application/octet-stream");
    });
    server_.server().Get("/right.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(KEY, "application/octet-stream");
    });
    struct Case {
        std::string label;
        std::string plain;
        std::size_t piece;
        std::string first_block; // the ciphertext's, when chosen
        std::string key_path = "/right.bin";
    };
    const Case cases[] = {
        {"padded, odd pieces", ts_bytes(3'000'005, 2), 1000, ""},
        {"a whole padding block, tiny pieces", ts_bytes(188 * 64, 3), 7, ""},
        {"ciphertext like a page", ts_bytes(1'000'000, 4), 4096, "<!DOCTYPE html>x"},
        {"ciphertext like JSON", ts_bytes(100'000, 5), 333, "{\"error\":\"x\"}   "},
        {"key right the second time", ts_bytes(2'000'000, 6), 65536, "", "/key.bin"},
    };
    std::vector<std::pair<std::string, std::string>> ivs_and_keys;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string iv = IV;
        std::string body;
        if (c.first_block.empty()) {
            body = test::aes128_cbc_encrypt(c.plain, KEY, iv);
        } else {
            std::tie(iv, body) = encrypt_beginning_with(c.plain, c.first_block);
            ASSERT_TRUE(body.starts_with(c.first_block));
        }
        const std::string path = "/aes/" + std::to_string(i) + ".ts";
        serve(path, body, c.piece);
        std::string iv_hex = "0x";
        for (const unsigned char byte : iv)
            iv_hex += fmt::format("{:02x}", byte);
        ivs_and_keys.emplace_back(iv_hex, c.key_path);
    }
    server_.start();
    std::vector<SegmentInfo> segments;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [iv_hex, key_path] = ivs_and_keys[i];
        segments.push_back(
            segment(url("/aes/" + std::to_string(i) + ".ts"), KeyInfo{"AES-128", url(key_path), iv_hex}));
    }

    SegmentDownloader downloader(3, 1);
    ASSERT_EQ(downloader.download_all_segments(segments, dir_.path()), Counts(std::size(cases), 0));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_TRUE(test::read_file(downloader.segment_output_paths[i]) == cases[i].plain);
        // A key that does not decrypt is fetched anew, and the segment with it.
        EXPECT_EQ(server_.request_count("/aes/" + std::to_string(i) + ".ts"), cases[i].key_path == "/key.bin" ? 2 : 1);
    }
    EXPECT_EQ(key_requests.load(), 2);
}

// Error pages longer than what is sniffed, answered 200 for plain and for
// encrypted segments: known by their first bytes, retried, named, no file.
TEST_F(SegmentBodyTest, LongErrorPagesAreKnownByTheirFirstBytes)
{
    const std::string page = "<!DOCTYPE html>\n<html><body>" + std::string(200'000, 'x') + "</body></html>";
    serve("/page.ts", page, 16384);
    serve("/page-aes.ts", page + "!", 16384); // no multiple of 16 either
    server_.server().Get("/key.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(KEY, "application/octet-stream");
    });
    server_.start();

    for (const auto& [path, key] :
         {std::pair{"/page.ts", std::optional<KeyInfo>()},
          std::pair{"/page-aes.ts", std::optional<KeyInfo>(KeyInfo{"AES-128", url("/key.bin"), std::nullopt})}}) {
        SCOPED_TRACE(path);
        SegmentDownloader downloader(1, 2);
        downloader.retry_pause = 10ms;
        EXPECT_EQ(downloader.download_all_segments({segment(url(path), key)}, dir_.path()), Counts(0, 1));
        EXPECT_EQ(server_.request_count(path), 2);
        ASSERT_TRUE(downloader.first_failure());
        EXPECT_EQ(downloader.first_failure()->cause,
                  i18n()("segment_not_media", {{"kind", i18n()("content_kind_html")}}));
        EXPECT_TRUE(fs::is_empty(dir_.path()));
    }
}

// A picture in front of MPEG-TS goes; the media starts where 8 packets in a
// row say so (or whole packets to the end of a short body), not at a few
// sync bytes inside the picture. A picture with no MPEG-TS behind it is no
// media.
TEST_F(SegmentBodyTest, PictureInFrontIsTakenOffOnlyBeforeMpegTs)
{
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');
    const std::string decoy = ts_bytes(188 * 7, 7) + "xx"; // seven packets, then off the beat
    const std::string ts = ts_bytes(188 * 200, 8);
    const std::string short_ts = ts_bytes(188 * 3, 9);
    struct Case {
        std::string label;
        std::string body;
        std::optional<std::string> written; // absent: fails as a picture
    };
    const Case cases[] = {
        {"picture then MPEG-TS", png + ts, ts},
        {"sync bytes inside the picture", png + decoy + ts, ts},
        {"a short body", png + short_ts, short_ts},
        {"a picture alone", png + std::string(100'000, 'q'), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        serve("/img/" + std::to_string(i) + ".png", cases[i].body, 1000);
    server_.start();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        SegmentDownloader downloader(1, 1);
        const std::string uri = url("/img/" + std::to_string(i) + ".png");
        const Counts counts = downloader.download_all_segments({segment(uri)}, dir_.path());
        if (c.written) {
            EXPECT_EQ(counts, Counts(1, 0));
            EXPECT_TRUE(test::read_file(downloader.segment_output_paths[0]) == *c.written);
            fs::remove(downloader.segment_output_paths[0]);
        } else {
            EXPECT_EQ(counts, Counts(0, 1));
            ASSERT_TRUE(downloader.first_failure());
            EXPECT_EQ(downloader.first_failure()->cause,
                      i18n()("segment_not_media", {{"kind", i18n()("content_kind_image")}}));
            EXPECT_TRUE(fs::is_empty(dir_.path()));
        }
    }
}

} // namespace
