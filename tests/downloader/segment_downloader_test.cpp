/*
 * Runs SegmentDownloader against an HTTP server on this machine and checks what it stores, counts,
 * logs and asks for. Tests register an answer per path with route(); a GET reaches handle() on a
 * server thread, which numbers the request and lets the answer decide by that number, so "fail
 * twice, then succeed" needs no further state. Afterwards a test compares counts, log records,
 * request totals and files in a temporary directory. A retry limit of 0 means no limit, so such a
 * run ends only when the downloader succeeds, gives up by itself or is stopped. Several
 * expectations rest on real delays.
 */
#include "downloader/segment_downloader.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "support/aes_encrypt.h"
#include "support/local_http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "utils/media_sniffer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

using Counts = std::pair<std::size_t, std::size_t>;

// Thirty-two hex digits give 16 bytes, the AES-128 key length; the key path answers with these raw
// bytes, not with the hex text.
const std::string KEY = test::hex_bytes("2b7e151628aed2a6abf7158809cf4f3c");
// The downloader gets this text with its "0x", while the tests' own encryption needs the digits
// alone.
const std::string EXPLICIT_IV_TEXT = "0x000102030405060708090a0b0c0d0e0f";

// GoogleTest builds a new fixture for each test, so routes, request numbers and files do not carry
// over. mutex_ guards routes_ and attempts_, which the test's thread and the server's threads
// share.
class SegmentDownloaderTest : public ::testing::Test {
protected:
    // One pattern catches the GET paths and handle() looks the path up at request time, so tests
    // can add routes after the server has started.
    void SetUp() override
    {
        fresh_capture();
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        server_.start();
    }
    // Tests that loop over cases call this per case, so that counts of log records begin at zero
    // again.
    void fresh_capture()
    {
        capture_.reset();
        capture_.emplace(get_logger("SegmentDownloader"));
    }
    test::CaptureSink& captured() { return capture_->sink(); }

    // A handler per path: answers (status, body) for the request's number (1, 2, ...).
    using Answer = std::function<std::pair<int, std::string>(int attempt)>;
    // Replacing a path's answer does not reset its number in attempts_; a case that needs numbers
    // from 1 must use a new path.
    void route(const std::string& path, Answer answer)
    {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(answer);
    }
    void handle(const httplib::Request& req, httplib::Response& res)
    {
        Answer answer;
        int attempt = 0;
        {
            std::lock_guard lock(mutex_);
            const auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            // The answer is copied so that it can run after the lock is released. Some answers
            // sleep for hundreds of milliseconds; holding mutex_ meanwhile would make other
            // requests wait and change the order in which segments complete.
            answer = it->second;
            // A path's first use creates a 0 in the map, so the first request gets number 1. Paths
            // without a route returned above and get no number.
            attempt = ++attempts_[req.path];
        }
        const auto [status, body] = answer(attempt);
        res.status = status;
        res.set_content(body, "application/octet-stream");
    }
    // Captures by value, because the returned answer outlives this call's parameters.
    static Answer always(int status, std::string body = "")
    {
        return [=](int) { return std::pair{status, body}; };
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    int requests(const std::string& path) const { return server_.request_count(path); }

    std::optional<test::LogCapture> capture_;
    test::LocalHttpServer server_;
    test::TempDir dir_;
    std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    std::map<std::string, int> attempts_;
};

// The defaults make an unencrypted segment. The sequence matters when a key brings no IV, because
// the IV is then derived from it.
SegmentInfo segment(const std::string& uri, std::optional<KeyInfo> key = std::nullopt, std::uint64_t sequence = 0)
{
    return SegmentInfo{uri, 4.0, std::move(key), SequenceNumber(sequence)};
}

// Segments 0 to 3 use the IV given as text, 4 to 7 the one derived from their sequence, 8 and 9 no
// encryption. Four workers run side by side, yet one key request must serve the eight encrypted
// segments.
TEST_F(SegmentDownloaderTest, DecryptsWithExplicitAndSequenceIvsFetchingTheKeyOnce)
{
    route("/key.bin", always(200, KEY));
    const KeyInfo explicit_key{"AES-128", url("/key.bin"), EXPLICIT_IV_TEXT};
    const KeyInfo sequence_key{"AES-128", url("/key.bin"), std::nullopt};
    const KeyInfo none{"NONE", std::nullopt, std::nullopt};
    std::vector<SegmentInfo> segments;
    std::vector<std::string> plain;
    for (std::uint64_t i = 0; i < 10; ++i) {
        // Index and sequence differ (segment 4 has sequence 104), so an IV derived from the index
        // would not decrypt the body.
        const std::uint64_t sequence = 100 + i;
        // Lengths run from 13 to 913 bytes and are never a multiple of 16; padding left in an
        // output file would break the comparison below.
        plain.push_back("ID3 segment " + std::to_string(i) + std::string(100 * i, 'p'));
        std::string body;
        std::optional<KeyInfo> key;
        if (i < 4) {
            key = explicit_key;
            body = test::aes128_cbc_encrypt(plain[i], KEY, test::hex_bytes(EXPLICIT_IV_TEXT.substr(2)));
        } else if (i < 8) {
            key = sequence_key;
            // Encrypts with the downloader's own mapping, so what is checked is which sequence
            // gets used, not how the IV's bytes are laid out.
            body = test::aes128_cbc_encrypt(plain[i], KEY, SegmentDownloader::_sequence_to_iv(sequence));
        } else {
            key = none;
            body = plain[i];
        }
        route("/s/" + std::to_string(i) + ".ts", always(200, body));
        segments.push_back(segment(url("/s/" + std::to_string(i) + ".ts"), key, sequence));
    }

    // Handed in by the test, so that the key stored under its URL can be read after the run.
    KeyCache cache;
    SegmentDownloader downloader(4, 3);
    const auto [ok, failed] = downloader.download_all_segments(segments, dir_.path(), std::nullopt, cache);
    EXPECT_EQ(ok, 10u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(requests("/key.bin"), 1);
    EXPECT_EQ(cache.at(url("/key.bin")), KEY);
    ASSERT_EQ(downloader.segment_output_paths.size(), 10u);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        // Files take the last part of the URL as their name and are listed in the order of the
        // input, whichever worker finished first.
        EXPECT_EQ(downloader.segment_output_paths[i], dir_.path() / (std::to_string(i) + ".ts"));
        EXPECT_EQ(test::read_file(downloader.segment_output_paths[i]), plain[i]) << i;
        total += plain[i].size();
    }
    // Counts decrypted bytes: 10 * 13 + 100 * 45 = 4630, without the padding of the encrypted
    // bodies.
    EXPECT_EQ(downloader.downloaded_size(), total);
    // The text says: encryption method AES-128, IV type explicit, segment sequence 100.
    EXPECT_EQ(captured().count(spdlog::level::info, "加密方法: AES-128, IV 类型: explicit, 分片序号: 100"), 1);
}

// Ciphertext is arbitrary bytes: one that happens to begin like a page
// ("<" or "{") is still decrypted, never taken for an error page.
TEST_F(SegmentDownloaderTest, CiphertextThatLooksLikeAPageIsDecrypted)
{
    route("/key.bin", always(200, KEY));
    const std::string plain = "ID3 media " + std::string(400, 'm');
    std::uint64_t sequence = 0;
    std::string body;
    // Each sequence gives another IV and so another first block; the loop goes on until the
    // sniffer takes the ciphertext for a page. On leaving, body and sequence belong together, and
    // the segment below must carry this same sequence to be decrypted.
    for (;; ++sequence) {
        body = test::aes128_cbc_encrypt(plain, KEY, SegmentDownloader::_sequence_to_iv(sequence));
        const ContentKind kind = sniff_content(body);
        if (kind == ContentKind::Html || kind == ContentKind::Xml || kind == ContentKind::Json)
            break;
    }
    route("/s/0.ts", always(200, body));
    KeyCache cache;
    SegmentDownloader downloader(1, 0);
    const KeyInfo key{"AES-128", url("/key.bin"), std::nullopt};
    const auto [ok, failed] =
        downloader.download_all_segments({segment(url("/s/0.ts"), key, sequence)}, dir_.path(), std::nullopt, cache);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(failed, 0u);
    // There is no retry limit, so a body mistaken for an error page would have been requested
    // again.
    EXPECT_EQ(requests("/s/0.ts"), 1);
    ASSERT_EQ(downloader.segment_output_paths.size(), 1u);
    EXPECT_EQ(test::read_file(downloader.segment_output_paths[0]), plain);
}

// Segments that share a key URL do not share its failure: each one asks for the key itself, uses
// up its own attempts and logs its own final error.
TEST_F(SegmentDownloaderTest, FailedKeyFetchIsRetriedPerSegment)
{
    route("/key.bin", always(500));
    std::vector<SegmentInfo> segments;
    for (int i = 0; i < 10; ++i) {
        route("/s/" + std::to_string(i) + ".ts", always(200, "ID3" + std::string(29, 'c')));
        segments.push_back(
            segment(url("/s/" + std::to_string(i) + ".ts"), KeyInfo{"AES-128", url("/key.bin"), std::nullopt}, i));
    }
    SegmentDownloader downloader(10, 2);
    const auto [ok, failed] = downloader.download_all_segments(segments, dir_.path());
    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(failed, 10u);
    // One request per segment while planning, one more in each of its two attempts.
    EXPECT_EQ(requests("/key.bin"), 10 + 10 * 2);
    // Ten records against 30 key requests: the failure is logged once per segment, not once per
    // request.
    EXPECT_EQ(captured().count(spdlog::level::err, "获取加密密钥失败: "), 10);
    EXPECT_EQ(captured().count(spdlog::level::err, "片段下载失败，已达最大重试次数: "), 10);
}

// max_retries counts attempts in total, the first included: 3 gives three requests and two retry
// warnings, 1 gives one request and no warning. 0 sets no limit, so that case ends through its
// third answer, a 200.
TEST_F(SegmentDownloaderTest, RetriesHttpFailuresUpToTheLimit)
{
    struct Case {
        int max_retries;
        Answer answer;
        bool succeeds;
        int requests;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {3, always(503), false, 3, {"片段下载失败，准备重试 (1)", "片段下载失败，准备重试 (2)"}},
        {1, always(503), false, 1, {}},
        {0,
         [](int n) {
             return n <= 2 ? std::pair{503, std::string()} : std::pair{200, std::string("ID3ok")};
         },
         true,
         3,
         {"片段下载失败，准备重试 (1)", "片段下载失败，准备重试 (2)"}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("max_retries " + std::to_string(c.max_retries));
        // A path per run ("/r0/seg.ts", "/r1/seg.ts", ...) keeps the request counts of the cases
        // apart and starts the number given to each answer at 1.
        const std::string path = "/r" + std::to_string(run++) + "/seg.ts";
        route(path, c.answer);
        fresh_capture();
        SegmentDownloader downloader(1, c.max_retries);
        const auto [ok, failed] = downloader.download_all_segments({segment(url(path))}, dir_.path());
        EXPECT_EQ(ok, c.succeeds ? 1u : 0u);
        EXPECT_EQ(failed, c.succeeds ? 0u : 1u);
        EXPECT_EQ(requests(path), c.requests);
        std::vector<std::string> warnings;
        for (const auto& [level, text] : captured().records()) {
            if (level == spdlog::level::warn) {
                // Keeps the text up to and including the first ")", so that the retry number is
                // compared but not what follows it. A text without ")" becomes empty, because npos
                // + 1 wraps to 0.
                warnings.push_back(text.substr(0, text.find(')') + 1));
            }
        }
        EXPECT_EQ(warnings, c.warnings);
        // This error stands for a used-up limit, so neither a success nor a run without a limit
        // may log it.
        EXPECT_EQ(captured().count(spdlog::level::err, "片段下载失败，已达最大重试次数: " + url(path)),
                  c.succeeds || c.max_retries == 0 ? 0 : 1);
    }
}

TEST_F(SegmentDownloaderTest, UndecryptableSegmentFailsAtOnce)
{
    route("/key.bin", always(200, KEY));
    // 17 bytes is no multiple of the 16-byte AES block, so CBC cannot decrypt it. The 32 bytes of
    // the next route are a valid length, which leaves the missing key URI as the cause there.
    route("/odd.ts", always(200, std::string(17, 'x')));
    route("/keyless.ts", always(200, std::string(32, 'x')));
    struct Case {
        std::string path;
        KeyInfo key;
        std::string logged;
        int requests;
    };
    const Case cases[] = {
        {"/odd.ts", KeyInfo{"AES-128", url("/key.bin"), std::nullopt}, "片段下载异常: ", 1},
        // Without a key URI the data cannot be decrypted: failed, not stored
        // encrypted, and not even asked for.
        {"/keyless.ts", KeyInfo{"AES-128", std::nullopt, std::nullopt}, "缺少密钥 URI，无法解密片段: ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fresh_capture();
        SegmentDownloader downloader(1, 0); // unlimited retries: only no retry ends this
        const auto [ok, failed] = downloader.download_all_segments({segment(url(c.path), c.key)}, dir_.path());
        EXPECT_EQ(ok, 0u);
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(requests(c.path), c.requests);
        EXPECT_EQ(captured().count(spdlog::level::err, c.logged), 1);
        // substr(1) drops the leading slash: joining dir_ with an absolute path would discard dir_
        // and look for "/odd.ts" in the root directory.
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / c.path.substr(1)));
    }
}

// The start of a run clears an earlier request_stop(), so the first run completes as if nothing
// had been asked.
TEST_F(SegmentDownloaderTest, StopBeforeARunIsForgottenAndStopDuringARunEndsIt)
{
    route("/fine.ts", always(200, "ID3data"));
    SegmentDownloader early(1, 1);
    early.request_stop();
    EXPECT_EQ(early.download_all_segments({segment(url("/fine.ts"))}, dir_.path()), Counts(1, 0));

    // One worker: while the failed segment waits out its pause, the worker
    // takes the next ones; the stop then ends the one still retrying.
    route("/gone.ts", always(404));
    SegmentDownloader downloader(1, 0);
    std::thread stopper([&] {
        // The stop must land after the second request for /gone.ts and before the third, or the
        // count of 2 below fails. This ties the delay to the downloader's default retry pause.
        std::this_thread::sleep_for(1500ms);
        downloader.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto [ok, failed] = downloader.download_all_segments(
        {segment(url("/gone.ts")), segment(url("/fine.ts")), segment(url("/fine.ts"))}, dir_.path());
    stopper.join();
    EXPECT_EQ(ok, 2u);
    // A segment that has been tried and waits for its next attempt counts as failed when the stop
    // comes, unlike one that was never started.
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(requests("/gone.ts"), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(downloader.segment_output_paths.size(), 3u);

    // Stopped before a queued segment was started: it counts as neither.
    route("/slow.ts", [](int) {
        std::this_thread::sleep_for(300ms);
        return std::pair{200, std::string("ID3slow")};
    });
    SegmentDownloader stopped(1, 0);
    // Called when the first segment is done; with a single worker the second has not been taken by
    // then.
    stopped.segment_done_callback = [&](const SegmentResult&) { stopped.request_stop(); };
    EXPECT_EQ(stopped.download_all_segments({segment(url("/slow.ts")), segment(url("/fine.ts"))}, dir_.path()),
              Counts(1, 0));
}

// A cancel that lands while a run begins (the task's cancel during the
// downloader's start) either stops that run or is cleared by it; it never
// touches a run half made. ThreadSanitizer watches the race itself.
TEST_F(SegmentDownloaderTest, StopsDuringTheRunsStartEndEveryRun)
{
    route("/fine.ts", always(200, "ID3data"));
    SegmentDownloader downloader(2, 0);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done) {
            // Nothing coordinates these calls with the 200 runs below, so they can fall into a
            // run's setup as well as into its middle.
            downloader.request_stop();
            (void)downloader.retrying_count();
            (void)downloader.bytes_in_flight();
            std::this_thread::yield();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        const auto [ok, failed] =
            downloader.download_all_segments({segment(url("/fine.ts")), segment(url("/fine.ts"))}, dir_.path());
        // How many segments finish depends on where a stop falls, so 0, 1 and 2 are all valid;
        // more would mean a segment counted twice.
        EXPECT_LE(ok + failed, 2u);
        EXPECT_FALSE(downloader.first_failure()) << "a stop names no failed segment";
    }
    // Must come before join(), or the canceller would loop for ever.
    done = true;
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(SegmentDownloaderTest, ReportsProgressInCompletionOrderFromNamedWorkers)
{
    // Later segments answer sooner, so completion order is the reverse.
    const int n = 3;
    std::vector<SegmentInfo> segments;
    for (int i = 0; i < n; ++i) {
        const std::string path = "/p/" + std::to_string(i) + ".ts";
        // i is copied because the loop variable changes; n needs no capture, being a const int
        // with a constant initializer. The delays are 600, 400 and 200 ms, so segment 2 answers
        // first.
        route(path, [i](int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * (n - i)));
            return std::pair{200, "ID3" + std::string(997, 'd')};
        });
        segments.push_back(segment(url(path)));
    }
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> reports;
    std::set<std::string> thread_names;
    std::vector<double> speeds;
    SegmentDownloader downloader(
        10, 1,
        [&](std::size_t done, std::size_t total, const std::string& uri) {
            reports.emplace_back(done, total, uri);
            // Linux limits a thread name to 15 characters plus the terminator; "seg-worker-0"
            // takes 12.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            thread_names.insert(name);
        },
        [&](double speed) { speeds.push_back(speed); });
    downloader.download_all_segments(segments, dir_.path());

    ASSERT_EQ(reports.size(), 3u);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(std::get<0>(reports[k]), static_cast<std::size_t>(k + 1));
        EXPECT_EQ(std::get<1>(reports[k]), 3u);
        // For k = 0 this is segments[2], for k = 2 it is segments[0].
        EXPECT_EQ(std::get<2>(reports[k]), segments[n - 1 - k].uri);
    }
    // Ten workers are allowed, but three segments start only three, numbered from 0. The names
    // also show that the callback runs on the workers' own threads.
    EXPECT_EQ(thread_names, (std::set<std::string>{"seg-worker-0", "seg-worker-1", "seg-worker-2"}));
    ASSERT_EQ(speeds.size(), 3u);
    EXPECT_GT(speeds.back(), 0.0);
}

TEST_F(SegmentDownloaderTest, FailingCallbackEndsOnlyItsWorker)
{
    std::vector<SegmentInfo> segments;
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/c/" + std::to_string(i) + ".ts";
        route(path, always(200, "ID3"));
        segments.push_back(segment(url(path)));
    }
    std::atomic<int> calls{0};
    SegmentDownloader downloader(2, 1, [&](std::size_t, std::size_t, const std::string&) {
        // The atomic increment lets exactly one call see 0, even if both workers report at once,
        // so one worker breaks and the other survives.
        if (calls++ == 0) {
            throw std::runtime_error("callback broke");
        }
    });
    const auto [ok, failed] = downloader.download_all_segments(segments, dir_.path());
    // The broken worker's segment was counted before its callback; the other
    // worker goes on with the rest of the queue.
    EXPECT_EQ(ok, 6u);
    EXPECT_EQ(failed, 0u);
    // Six requests for six segments: nothing is fetched again after the exception.
    EXPECT_EQ(server_.total_requests(), 6);
}

TEST_F(SegmentDownloaderTest, StopConditionOutlivesTheRunsReset)
{
    // A cancel that lands just before the run starts must still end it.
    route("/never.ts", always(404));
    // With no retry limit and a path that answers 404, nothing but the stop condition can end this
    // run.
    SegmentDownloader downloader(1, 0);
    // The run asks this function itself, so the reset that clears an earlier request_stop() has no
    // hold on it.
    downloader.stop_condition = [] { return true; };
    const auto start = std::chrono::steady_clock::now();
    const auto [ok, failed] = downloader.download_all_segments({segment(url("/never.ts"))}, dir_.path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(ok + failed, 0u);
    EXPECT_EQ(requests("/never.ts"), 0);
}

TEST_F(SegmentDownloaderTest, SoftErrorPagesAreRetriedAndNamedInTheFailure)
{
    // A CDN's error page with status 200: retried like an HTTP failure.
    route("/soft.ts", [](int n) {
        return n == 1 ? std::pair{200, std::string("<!DOCTYPE html><html>busy</html>")}
                      : std::pair{200, "ID3" + std::string(40, 's')};
    });
    // The leading newline and spaces must not keep the body from being recognised as a page.
    route("/html.ts", always(200, "\n  <html><body>Access denied</body></html>"));
    SegmentDownloader downloader(1, 2);
    const auto [ok, failed] =
        downloader.download_all_segments({segment(url("/soft.ts")), segment(url("/html.ts"))}, dir_.path());
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(requests("/soft.ts"), 2);
    // Both attempts that the limit of 2 allows got the page, while /soft.ts spent its second one
    // on the media.
    EXPECT_EQ(requests("/html.ts"), 2);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "html.ts"));
    const auto failure = downloader.first_failure();
    ASSERT_TRUE(failure);
    // The index is the position in the list passed in. /soft.ts, cured by its retry, leaves no
    // failure behind.
    EXPECT_EQ(failure->index, 1u);
    EXPECT_EQ(failure->uri, url("/html.ts"));
    // The name of the page kind is looked up through i18n, so the check does not depend on the
    // wording in the current language.
    EXPECT_NE(failure->cause.find(i18n()("content_kind_html")), std::string::npos) << failure->cause;
}

TEST_F(SegmentDownloaderTest, ErrorPageIsGivenUpAfterThreeRetriesEvenWithoutALimit)
{
    route("/html.ts", always(200, "<html><body>Access denied</body></html>"));
    SegmentDownloader downloader(1, 0);
    // Shortens the pause between attempts, since this run goes through several of them.
    downloader.retry_pause = 10ms;
    EXPECT_EQ(downloader.download_all_segments({segment(url("/html.ts"))}, dir_.path()), Counts(0, 1));
    // The first request plus the retries granted to error pages, a limit that holds although
    // max_retries sets none.
    EXPECT_EQ(requests("/html.ts"), 1 + SegmentDownloader::SOFT_ERROR_RETRIES);
}

TEST_F(SegmentDownloaderTest, KeyThatDoesNotDecryptIsFetchedOnceMore)
{
    // Has the length of an AES-128 key, so it can be used as one and turns out wrong only when a
    // segment is decrypted.
    const std::string stale = test::hex_bytes("000102030405060708090a0b0c0d0e0f");
    struct Case {
        std::string label;
        std::vector<std::string> keys; // the key server's answers in turn (the last one for ever)
        Counts counts;
    };
    // With {stale, KEY} the second fetch cures all three segments. With {stale} the second answer
    // is as wrong as the first, and the segments fail despite the unlimited retries.
    const Case cases[] = {
        {"stale then right", {stale, KEY}, {3, 0}},
        {"always wrong", {stale}, {0, 3}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string key_path = "/k" + std::to_string(run) + ".bin";
        // The keys are copied into the handler, which stays in routes_ after this step of the
        // loop.
        route(key_path, [keys = c.keys](int n) {
            // Request 1 takes index 0 and later ones are clamped to the last index: {stale, KEY}
            // gives stale, KEY, KEY, and {stale} repeats its one key.
            return std::pair{200, keys[std::min<std::size_t>(n - 1, keys.size() - 1)]};
        });
        std::vector<SegmentInfo> segments;
        for (std::uint64_t i = 0; i < 3; ++i) {
            const std::string path = "/e" + std::to_string(run) + "/" + std::to_string(i) + ".ts";
            route(path, always(200, test::aes128_cbc_encrypt("ID3 media " + std::to_string(i), KEY,
                                                             SegmentDownloader::_sequence_to_iv(SequenceNumber(i)))));
            segments.push_back(segment(url(path), KeyInfo{"AES-128", url(key_path), std::nullopt}, i));
        }
        SegmentDownloader downloader(1, 0);
        EXPECT_EQ(downloader.download_all_segments(segments, dir_.path()), c.counts);
        // Asked once, then once more after the first garbage: never again.
        EXPECT_EQ(requests(key_path), 2);
        if (c.counts.second > 0) {
            ASSERT_TRUE(downloader.first_failure());
            EXPECT_NE(downloader.first_failure()->cause.find(url(key_path)), std::string::npos);
        }
        ++run;
    }
}

// Drives a run step by step: begin_run() opens it, add_segments() returns the index of the first
// segment it added, end_of_input() announces that no more will come, and wait_run() gives the
// counts.
TEST_F(SegmentDownloaderTest, SegmentsAddedDuringTheRunAndSkippedOnesAreHoles)
{
    route("/g/a.ts", always(200, "ID3a"));
    route("/g/b.ts", always(200, "ID3b"));
    route("/g/gone.ts", always(404));
    std::mutex mutex;
    std::vector<std::pair<std::size_t, SegmentOutcome>> done;
    KeyCache keys;
    SegmentDownloader downloader(2, 0);
    downloader.retry_pause = 50ms;
    // The missing segment leaves the window after its third failure.
    std::atomic<int> asked{0};
    // Returning false gives the segment up. Its first two failures make asked 1 and 2, which means
    // retry; the third makes it 3, hence three requests in all.
    downloader.retry_filter = [&](std::size_t) { return ++asked < 3; };
    downloader.segment_done_callback = [&](const SegmentResult& result) {
        // Two workers may report at the same time.
        std::lock_guard lock(mutex);
        done.emplace_back(result.index, result.outcome);
    };
    downloader.begin_run(dir_.path(), keys);
    EXPECT_EQ(downloader.add_segments({segment(url("/g/a.ts"))}), 0u);
    // Gives the workers time to empty the queue: an empty queue before end_of_input() must not end
    // the run.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(downloader.add_segments({segment(url("/g/gone.ts")), segment(url("/g/b.ts"))}), 1u);
    downloader.end_of_input();
    // The skipped segment counts neither as done nor as failed.
    EXPECT_EQ(downloader.wait_run(), Counts(2, 0));
    EXPECT_EQ(requests("/g/gone.ts"), 3);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::pair<std::size_t, SegmentOutcome>>{
                        {0, SegmentOutcome::Written}, {1, SegmentOutcome::Skipped}, {2, SegmentOutcome::Written}}));
}

TEST_F(SegmentDownloaderTest, FailedWriteLeavesNoPartialFileAndReportsEachSegment)
{
    // A full disk for one segment: its file goes, it fails without retry.
    route("/full.ts", always(200, "ID3" + std::string(100000, 'f')));
    route("/fine.ts", always(200, "ID3" + std::string(10, 'f')));
    // On Linux, writes to /dev/full fail for lack of space, and the link stands where the
    // downloader will put this segment's file.
    std::filesystem::create_symlink("/dev/full", dir_.path() / "full.ts");
    std::mutex mutex;
    std::vector<std::tuple<std::size_t, std::string, bool>> done;
    SegmentDownloader downloader(2, 0);
    downloader.segment_done_callback = [&](const SegmentResult& result) {
        std::lock_guard lock(mutex);
        done.emplace_back(result.index, result.path.filename().string(), result.outcome == SegmentOutcome::Written);
    };
    const auto [ok, failed] =
        downloader.download_all_segments({segment(url("/fine.ts")), segment(url("/full.ts"))}, dir_.path());
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(failed, 1u);
    // A single request although retries are unlimited: a local write error is not treated like a
    // failed transfer.
    EXPECT_EQ(requests("/full.ts"), 1);
    // symlink_status looks at the link itself instead of following it to /dev/full, which exists
    // in any case.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_.path() / "full.ts")));
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done,
              (std::vector<std::tuple<std::size_t, std::string, bool>>{{0, "fine.ts", true}, {1, "full.ts", false}}));
    ASSERT_TRUE(downloader.first_failure());
    EXPECT_NE(downloader.first_failure()->cause.find("full.ts"), std::string::npos);
}

// An empty list must return with zero counts instead of waiting for segments.
TEST_F(SegmentDownloaderTest, EmptyListStartsNothing)
{
    SegmentDownloader downloader;
    EXPECT_EQ(downloader.download_all_segments({}, dir_.path()), Counts(0, 0));
    EXPECT_TRUE(downloader.segment_output_paths.empty());
}

// The error leaves the call as an exception instead of being counted as a failed segment, and it
// comes before the segment is requested.
TEST_F(SegmentDownloaderTest, SequenceBeyondTheIvRangeEndsPlanning)
{
    route("/key.bin", always(200, KEY));
    SegmentInfo huge = segment(url("/a.ts"), KeyInfo{"AES-128", url("/key.bin"), std::nullopt});
    // This is 2^128, one more than the largest value a 16-byte IV can hold. It is given as text
    // because it does not fit a 64-bit integer.
    huge.sequence = *SequenceNumber::parse("340282366920938463463374607431768211456");
    SegmentDownloader downloader;
    EXPECT_THROW(downloader.download_all_segments({huge}, dir_.path()), SequenceIvError);
    EXPECT_EQ(requests("/a.ts"), 0);
}

} // namespace
