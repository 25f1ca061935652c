// How a task's requests are made: the page's headers reach every kind of
// request, its cookies and secret headers only the playlist's host (never a
// CDN, also after a redirect), while no secret reaches a log, signed addresses that
// expire are renewed from the playlist fetched again, proxies carry every
// request (or fail the task naming themselves), and one speed limit holds
// for all tasks together.
#include "engine_fixture.h"

#include "downloader/segment_downloader.h"
#include "http/request_context.h"
#include "i18n/i18n.h"
#include "support/aes_encrypt.h"
#include "support/local_http_server.h"
#include "support/local_proxy.h"
#include "support/media_check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>

namespace larkspan::test {
namespace {

const std::string KEY = "0123456789abcdef";

// Records the head of every request and serves fixed bodies by path. A
// playlist added as signed hands out a new token each time it is read
// ("{token}" in its text); each token is good for `token_uses` segment
// requests, then answered 403.
class Origin {
public:
    struct Seen {
        std::string path;
        httplib::Headers headers;
        int remote_port = 0;
        std::chrono::steady_clock::time_point when;
    };

    Origin()
    {
        server.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
    }
    ~Origin() { server.stop(); }

    void add(const std::string& path, std::string body)
    {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
    }
    // Answers `path` with a redirect to `target`.
    void add_redirect(const std::string& path, std::string target)
    {
        std::lock_guard lock(mutex_);
        redirects_[path] = std::move(target);
    }
    // Answers `path` with this Set-Cookie line too.
    void set_cookie_on(const std::string& path, std::string line)
    {
        std::lock_guard lock(mutex_);
        set_cookies_[path] = std::move(line);
    }
    void add_signed_playlist(const std::string& path, std::string text, int token_uses)
    {
        std::lock_guard lock(mutex_);
        signed_[path] = std::move(text);
        token_uses_ = token_uses;
    }
    std::string url(const std::string& path) const { return server.url(path); }
    // The address under a host name of its own ("site.localhost" and the
    // like reach this machine).
    std::string url_as(const std::string& host, const std::string& path) const
    {
        return "http://" + host + ":" + std::to_string(server.port()) + path;
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int refused() const
    {
        std::lock_guard lock(mutex_);
        return refused_;
    }

    LocalHttpServer server;

private:
    void serve(const httplib::Request& request, httplib::Response& response)
    {
        std::lock_guard lock(mutex_);
        seen_.push_back({request.path, request.headers, request.remote_port, std::chrono::steady_clock::now()});
        if (const auto it = set_cookies_.find(request.path); it != set_cookies_.end())
            response.set_header("Set-Cookie", it->second);
        if (const auto it = redirects_.find(request.path); it != redirects_.end()) {
            response.set_redirect(it->second);
            return;
        }
        if (const auto it = signed_.find(request.path); it != signed_.end()) {
            const std::string token = "t" + std::to_string(++generation_);
            std::string text = it->second;
            for (auto at = text.find("{token}"); at != std::string::npos; at = text.find("{token}"))
                text.replace(at, 7, token);
            response.set_content(text, "application/vnd.apple.mpegurl");
            return;
        }
        if (request.has_param("token") && ++uses_[request.get_param_value("token")] > token_uses_) {
            ++refused_;
            response.status = 403;
            return;
        }
        const auto it = bodies_.find(request.path);
        if (it == bodies_.end()) {
            response.status = 404;
            return;
        }
        const bool playlist = request.path.ends_with(".m3u8");
        response.set_content(it->second, playlist ? "application/vnd.apple.mpegurl" : "application/octet-stream");
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, std::string> signed_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::string> set_cookies_;
    std::map<std::string, int> uses_;
    int token_uses_ = 0;
    int generation_ = 0;
    int refused_ = 0;
    std::vector<Seen> seen_;
};

std::string media_playlist(const HlsStream& stream, const std::string& head = "", const std::string& query = "")
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n" + head;
    for (std::size_t i = 0; i < stream.segments.size(); ++i)
        text +=
            fmt::format("#EXTINF:{:.6f},\n{}{}\n", stream.durations[i], stream.segments[i].filename().string(), query);
    return text + "#EXT-X-ENDLIST\n";
}

// The stream's playlist at dir + "index.m3u8" and its segments beside it,
// each body passed through `body_of(index, body)`.
template <typename BodyOf>
void publish(Origin& origin, const HlsStream& stream, const std::string& dir, BodyOf body_of,
             const std::string& head = "")
{
    origin.add(dir + "index.m3u8", media_playlist(stream, head));
    for (std::size_t i = 0; i < stream.segments.size(); ++i)
        origin.add(dir + stream.segments[i].filename().string(), body_of(i, read_file(stream.segments[i])));
}

void publish(Origin& origin, const HlsStream& stream, const std::string& dir)
{
    publish(origin, stream, dir, [](std::size_t, std::string body) { return body; });
}

std::string header_of(const Origin::Seen& seen, const std::string& name)
{
    const auto it = seen.headers.find(name);
    return it == seen.headers.end() ? std::string("(none)") : it->second;
}

// A Cookie header's pairs in name order (the order sent carries no meaning).
std::string cookies_of(const Origin::Seen& seen)
{
    std::string value = header_of(seen, "Cookie");
    std::vector<std::string> pairs;
    for (std::size_t start = 0; start < value.size();) {
        const std::size_t end = std::min(value.find("; ", start), value.size());
        pairs.push_back(value.substr(start, end - start));
        start = end + 2;
    }
    std::sort(pairs.begin(), pairs.end());
    value.clear();
    for (const auto& pair : pairs)
        value += (value.empty() ? "" : "; ") + pair;
    return value;
}

// The messages of the engine's component loggers, from every level, while it lives.
class AppLog {
public:
    AppLog()
    {
        for (const char* name : {"DownloadTaskManager", "M3U8Handler", "SegmentDownloader", "SegmentDecryptor",
                                 "SegmentFetcher", "WindowTransfer", "LiveFollower", "FFmpegManager"}) {
            auto logger = get_logger(name);
            levels_.emplace_back(logger, logger->level());
            logger->set_level(spdlog::level::trace);
            captures_.push_back(std::make_unique<LogCapture>(logger));
        }
    }
    ~AppLog()
    {
        captures_.clear();
        for (auto& [logger, level] : levels_)
            logger->set_level(level);
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> all;
        for (const auto& capture : captures_) {
            for (auto& message : capture->sink().messages())
                all.push_back(std::move(message));
        }
        return all;
    }

private:
    std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> levels_;
    std::vector<std::unique_ptr<LogCapture>> captures_;
};

bool any_holds(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

class RequestMaking : public EngineTest {
protected:
    TaskInfo run_to_end(const std::string& path, TaskManagerOptions options = {}, TaskOptions task_options = {},
                        const std::string& host = "127.0.0.1")
    {
        origin.server.start();
        manager = make_manager(nullptr, std::move(options));
        const std::string name =
            manager->create_task(origin.url_as(host, path), "clip", std::nullopt, std::nullopt, task_options);
        EXPECT_TRUE(manager->start_task(name));
        return wait_until_finished(*manager, name);
    }

    Origin origin;
    std::unique_ptr<DownloadTaskManager> manager;
};

TEST_F(RequestMaking, SecretsReachThePlaylistHostOnlyAndNeverALog)
{
    // The playlists on the site; the key and the picture's segments on a CDN,
    // the first segment through a redirect from the site to the CDN.
    Origin cdn;
    cdn.server.start();
    const SplitStream& split = split_stream(12, 4);
    std::string video = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                        cdn.url_as("cdn.localhost", "/key.bin") + "\"\n";
    for (std::size_t i = 0; i < split.video.segments.size(); ++i) {
        const std::string name = split.video.segments[i].filename().string();
        const std::string on_cdn = cdn.url_as("cdn.localhost", "/v/" + name);
        cdn.add("/v/" + name,
                aes128_cbc_encrypt(read_file(split.video.segments[i]), KEY, SegmentDownloader::_sequence_to_iv(i)));
        origin.add_redirect("/go/" + name, on_cdn);
        video += fmt::format("#EXTINF:{:.6f},\n{}\n", split.video.durations[i], i == 0 ? "/go/" + name : on_cdn);
    }
    origin.add("/v/index.m3u8", video + "#EXT-X-ENDLIST\n");
    cdn.add("/key.bin", KEY);
    publish(origin, split.audio, "/a/");
    origin.add("/master.m3u8", "#EXTM3U\n"
                               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",LANGUAGE=\"de\",DEFAULT=YES,"
                               "AUTOSELECT=YES,URI=\"a/index.m3u8\"\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=300000,AUDIO=\"aud\"\nv/index.m3u8\n");
    // The site's own cookie, set by its first answer, comes back to it.
    origin.set_cookie_on("/master.m3u8", "fresh=F1; Path=/");
    TaskOptions task_options;
    task_options.request_context = http::make_request_context("LarkTest/1.0", "sid=SECRETCOOKIE1; theme=dark; lang=zh",
                                                              "https://page.example/watch",
                                                              "Authorization: Bearer SECRETTOKEN2\nX-Trace: visible-7");
    const AppLog app_log;

    const TaskInfo task = run_to_end("/master.m3u8", {}, task_options, "site.localhost");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {split.source}));
    std::map<std::string, int> kinds; // playlist, key, segment of the picture (and its redirect), of the sound
    for (const Origin::Seen& seen : origin.seen()) {
        const std::string kind = seen.path.ends_with(".m3u8") ? "playlist" : seen.path.substr(0, 3) + "segment";
        ++kinds[kind];
        EXPECT_EQ(header_of(seen, "User-Agent"), "LarkTest/1.0") << seen.path;
        const std::string set_later = seen.path == "/master.m3u8" ? "" : "fresh=F1; ";
        EXPECT_EQ(cookies_of(seen), set_later + "lang=zh; sid=SECRETCOOKIE1; theme=dark") << seen.path;
        EXPECT_EQ(header_of(seen, "Referer"), "https://page.example/watch") << seen.path;
        EXPECT_EQ(header_of(seen, "Authorization"), "Bearer SECRETTOKEN2") << seen.path;
        EXPECT_EQ(header_of(seen, "X-Trace"), "visible-7") << seen.path;
    }
    for (const Origin::Seen& seen : cdn.seen()) {
        ++kinds[seen.path == "/key.bin" ? "cdn key" : "cdn segment"];
        EXPECT_EQ(header_of(seen, "User-Agent"), "LarkTest/1.0") << seen.path;
        EXPECT_EQ(header_of(seen, "Cookie"), "(none)") << seen.path;
        EXPECT_EQ(header_of(seen, "Authorization"), "(none)") << seen.path;
        EXPECT_EQ(header_of(seen, "Referer"), "https://page.example/watch") << seen.path;
        EXPECT_EQ(header_of(seen, "X-Trace"), "visible-7") << seen.path;
    }
    EXPECT_EQ(kinds["playlist"], 3);
    EXPECT_EQ(kinds["cdn key"], 1);
    EXPECT_EQ(kinds["/gosegment"], 1);
    EXPECT_EQ(kinds["cdn segment"], static_cast<int>(split.video.segments.size()));
    EXPECT_EQ(kinds["/a/segment"], static_cast<int>(split.audio.segments.size()));

    const std::vector<std::string> running = task.detail_lines.to_vector();
    EXPECT_TRUE(any_holds(running, "Cookie: (3 values)"));
    EXPECT_TRUE(any_holds(running, "Authorization: (hidden)"));
    EXPECT_TRUE(any_holds(running, "X-Trace: visible-7"));
    const std::vector<std::string> app = app_log.messages();
    EXPECT_TRUE(any_holds(app, "Cookie: (3 values)"));
    for (const std::string secret : {"SECRETCOOKIE1", "SECRETTOKEN2", "theme=dark", "F1"}) {
        EXPECT_FALSE(any_holds(running, secret)) << secret;
        EXPECT_FALSE(any_holds(app, secret)) << secret;
    }
}

TEST_F(RequestMaking, ExpiredSignedAddressesAreRenewedFromThePlaylistFetchedAgain)
{
    // Six segments, each token good for four requests: the last segments are
    // refused until the playlist is read again.
    const HlsStream& stream = hls_stream({12, 2, 2});
    ASSERT_EQ(stream.segments.size(), 6U);
    publish(origin, stream, "/s/");
    origin.add_signed_playlist("/s/index.m3u8", media_playlist(stream, "", "?token={token}"), 4);

    const TaskInfo task = run_to_end("/s/index.m3u8");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
    const std::vector<std::string> lines = task.detail_lines.to_vector();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), i18n()("segment_addresses_renewed")), 1);
    const auto seen = origin.seen();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Origin::Seen& s) { return s.path.ends_with(".m3u8"); }),
              2);
    EXPECT_GE(origin.refused(), 1);
}

class ThroughProxy : public RequestMaking, public ::testing::WithParamInterface<LocalProxy::Kind> {};

TEST_P(ThroughProxy, EveryRequestGoesThroughTheProxyAndTheFileIsExact)
{
    const HlsStream& stream = hls_stream({8, 4, 2});
    publish(origin, stream, "/p/");
    const LocalProxy proxy(GetParam());
    TaskManagerOptions options;
    options.proxy = http::ProxySettings{http::ProxyMode::Manual, proxy.url()};

    const TaskInfo task = run_to_end("/p/index.m3u8", options);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
    const std::set<int> proxied = proxy.outbound_ports();
    const auto seen = origin.seen();
    ASSERT_EQ(seen.size(), stream.segments.size() + 1);
    for (const Origin::Seen& s : seen)
        EXPECT_TRUE(proxied.contains(s.remote_port)) << s.path;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThroughProxy, ::testing::Values(LocalProxy::Kind::Http, LocalProxy::Kind::Socks5),
                         [](const auto& info) { return info.param == LocalProxy::Kind::Http ? "Http" : "Socks5"; });

TEST_F(RequestMaking, AProxyThatCannotBeReachedFailsTheTaskNamingIt)
{
    const HlsStream& stream = hls_stream({8, 4, 2});
    publish(origin, stream, "/p/");
    const std::string dead = "127.0.0.1:" + std::to_string(dead_local_port());
    TaskManagerOptions options;
    options.proxy = http::ProxySettings{http::ProxyMode::Manual, "http://" + dead};

    const TaskInfo task = run_to_end("/p/index.m3u8", options);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_NE(task.error_message.find(dead), std::string::npos) << task.error_message;
    EXPECT_TRUE(origin.seen().empty());
}

// MPEG-TS null packets: every demuxer skips them, so they make a segment
// large without changing what it holds.
std::string padded_to(std::string body, std::size_t size)
{
    std::string null_packet(188, '\xff');
    null_packet[0] = 0x47;
    null_packet[1] = 0x1f;
    null_packet[2] = '\xff';
    null_packet[3] = 0x10;
    while (body.size() + null_packet.size() <= size)
        body += null_packet;
    return body;
}

TEST_F(RequestMaking, TwoTasksShareOneSpeedLimit)
{
    constexpr std::uint64_t LIMIT = 2 * 1024 * 1024;
    config_manager().set_multiple({{"concurrent_tasks", 2}, {"concurrent_segments", 5}});
    // Two tasks of 12 segments of about 1 MiB: some 12 s at the shared limit.
    const HlsStream& stream = hls_stream({12, 1, 1});
    std::uint64_t total = 0;
    for (const std::string dir : {"/r1/", "/r2/"}) {
        publish(origin, stream, dir, [&](std::size_t, std::string body) {
            body = padded_to(std::move(body), 1024 * 1024);
            total += body.size();
            return body;
        });
    }
    origin.server.start();
    TaskManagerOptions options;
    options.speed_limit_bytes_per_second = LIMIT;
    manager = make_manager(nullptr, options);
    std::vector<std::string> names;
    for (const std::string dir : {"/r1/", "/r2/"}) {
        names.push_back(manager->create_task(origin.url(dir + "index.m3u8"), "clip"));
        ASSERT_TRUE(manager->start_task(names.back()));
    }
    for (const std::string& name : names)
        wait_for(*manager, name, [](const TaskInfo& t) { return t.status >= TaskStatus::MERGING; });
    const auto downloads_ended = std::chrono::steady_clock::now();

    const auto seen = origin.seen();
    const auto first_segment =
        std::find_if(seen.begin(), seen.end(), [](const Origin::Seen& s) { return s.path.ends_with(".ts"); });
    ASSERT_NE(first_segment, seen.end());
    const double seconds = std::chrono::duration<double>(downloads_ended - first_segment->when).count();
    const double rate = static_cast<double>(total) / seconds;
    EXPECT_NEAR(rate, static_cast<double>(LIMIT), 0.1 * static_cast<double>(LIMIT)) << seconds << " s";
    for (const std::string& name : names) {
        const TaskInfo task = wait_until_finished(*manager, name);
        ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
        EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
    }
}

} // namespace
} // namespace larkspan::test
