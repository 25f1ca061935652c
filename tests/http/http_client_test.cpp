#include "http/failure_text.h"
#include "http/http_client.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "support/local_http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using larkspan::http::HttpError;
using larkspan::http::RequestOptions;
using larkspan::test::LocalHttpServer;
using larkspan::test::LogCapture;

namespace http = larkspan::http;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = server_.server();
        s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string text;
            for (const auto& [name, value] : req.headers) {
                if (name != "Host" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT") {
                    text += name + "=" + value + "\n";
                }
            }
            res.set_content(text, "text/plain; charset=utf-8");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/redirect");
            res.set_content("the redirect's own body", "text/html");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
        s.Get("/to-file",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
        });
        // Sends one byte, then nothing until the test ends.
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("video/mp2t", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("a", 1);
                    return true;
                }
                std::unique_lock lock(release_mutex_);
                release_.wait_for(lock, 20s, [this] { return released_; });
                sink.done();
                return true;
            });
        });
        // Slow but flowing: a byte every 250 ms, 1.25 s in all.
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("video/mp2t", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 5) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(250ms);
                sink.write("b", 1);
                return true;
            });
        });
        server_.start();
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(release_mutex_);
            released_ = true;
        }
        release_.notify_all();
    }

    std::mutex release_mutex_;
    std::condition_variable release_;
    bool released_ = false;
    LocalHttpServer server_;
};

TEST_F(HttpClientTest, SendsOnlyTheGivenHeadersAndReportsTheResponse)
{
    const auto response = http::get(
        server_.url("/echo"), RequestOptions::with_timeout(5s, {{"User-Agent", "UA/1"}, {"Referer", "https://r/"}}));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.final_url, server_.url("/echo"));
    EXPECT_NE(response.body.find("User-Agent=UA/1\n"), std::string::npos);
    EXPECT_NE(response.body.find("Referer=https://r/\n"), std::string::npos);
    EXPECT_EQ(response.body.find("Cookie"), std::string::npos);
    ASSERT_TRUE(response.content_length);
    EXPECT_EQ(*response.content_length, response.body.size());
}

TEST_F(HttpClientTest, NoUserAgentUnlessGiven)
{
    const auto response = http::get(server_.url("/echo"));
    EXPECT_EQ(response.body.find("User-Agent"), std::string::npos);
}

TEST_F(HttpClientTest, LineBreaksInHeaderValuesCannotAddHeaders)
{
    const auto response =
        http::get(server_.url("/echo"), RequestOptions::with_timeout(5s, {{"Referer", "a\r\nX-Injected: 1"}}));
    EXPECT_EQ(response.body.find("X-Injected="), std::string::npos);
    EXPECT_NE(response.body.find("Referer=a  X-Injected: 1\n"), std::string::npos);
}

TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalUrl)
{
    const auto response = http::get(server_.url("/redirect"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.final_url, server_.url("/echo"));

    // Two hops, the first with a body: only the last answer reaches the
    // head handler and the sink.
    std::string body;
    std::vector<long> heads;
    const auto streamed = http::get_to_sink(
        server_.url("/moved"),
        [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        },
        RequestOptions::with_timeout(5s, {{"User-Agent", "UA/1"}}),
        [&](const http::Response& head) { heads.push_back(head.status); });
    EXPECT_EQ(heads, std::vector<long>{200});
    EXPECT_EQ(streamed.final_url, server_.url("/echo"));
    EXPECT_NE(body.find("User-Agent=UA/1\n"), std::string::npos) << "every hop sends the headers";
    EXPECT_EQ(body.find("own body"), std::string::npos);

    auto no_follow = RequestOptions::with_timeout(5s);
    no_follow.max_redirects = 0;
    const auto unfollowed = http::get(server_.url("/moved"), no_follow);
    EXPECT_EQ(unfollowed.status, 302);
    EXPECT_EQ(unfollowed.body, "the redirect's own body");
}

// The user reads the catalogued text in the interface language; the URL and
// curl's own words are the detail, for the log.
TEST_F(HttpClientTest, HttpFailuresCarryStatusUrlAndTheCataloguedText)
{
    struct Case {
        std::string url;
        long status;
        std::string text;
    };
    larkspan::i18n().set_language("zh_CN"); // the process's language, as at start-up
    LogCapture client_log(larkspan::get_logger("HttpClient"));
    const Case cases[] = {
        {server_.url("/missing"), 404, http::http_status_text(404)},
        {server_.url("/busy"), 503, http::http_status_text(503)},
        {server_.url("/loop"), 0, larkspan::i18n()("curl_too_many_redirects")},
        {server_.url("/to-file"), 0, larkspan::i18n()("redirect_not_allowed")},
        {"file:///etc/passwd", 0, larkspan::i18n()("curl_bad_address")},
        {"http://[::1", 0, larkspan::i18n()("curl_bad_address")},
        {"http://127.0.0.1:1/refused", 0, larkspan::i18n()("curl_cannot_connect")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            http::get(c.url, RequestOptions::with_timeout(5s));
            ADD_FAILURE() << "no failure";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.url(), c.url);
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_NE(e.detail().find(c.url), std::string::npos) << e.detail();
            EXPECT_TRUE(client_log.sink().contains(e.detail())) << "the detail is logged";
            if (c.status != 0) {
                EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos);
            }
        }
    }
}

TEST_F(HttpClientTest, ErrorBodyNeverReachesTheSink)
{
    std::string received;
    EXPECT_THROW(http::get_to_sink(server_.url("/missing"),
                                   [&](std::string_view chunk) {
                                       received.append(chunk);
                                       return true;
                                   }),
                 HttpError);
    EXPECT_TRUE(received.empty());
}

TEST_F(HttpClientTest, StreamsToSinkWithHeadFirst)
{
    std::size_t received = 0;
    std::optional<std::uint64_t> announced;
    const auto response = http::get_to_sink(
        server_.url("/big"),
        [&](std::string_view chunk) {
            EXPECT_TRUE(announced.has_value());
            received += chunk.size();
            return true;
        },
        {}, [&](const http::Response& head) { announced = head.content_length; });
    EXPECT_EQ(received, 1u << 20);
    EXPECT_EQ(announced, std::optional<std::uint64_t>(1u << 20));
    EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpClientTest, SinkCanAbortAndItsErrorsPassThrough)
{
    EXPECT_THROW(http::get_to_sink(server_.url("/big"), [](std::string_view) { return false; }), http::TransferAborted);
    EXPECT_THROW(
        http::get_to_sink(server_.url("/big"), [](std::string_view) -> bool { throw std::logic_error("disk full"); }),
        std::logic_error);
}

TEST_F(HttpClientTest, StallTimeoutCutsASilentTransferButNotASlowOne)
{
    // Generous against a loaded machine: curl samples the rate about once a second.
    RequestOptions options = RequestOptions::with_timeout(2s);
    EXPECT_THROW(http::get(server_.url("/stall"), options), HttpError);
    EXPECT_EQ(http::get(server_.url("/trickle"), options).body, "bbbbb");
}

TEST_F(HttpClientTest, AbortIfEndsAStalledTransferPromptly)
{
    std::atomic<bool> stop{false};
    RequestOptions options = RequestOptions::with_timeout(30s);
    options.abort_if = [&] { return stop.load(); };
    auto request = std::async(std::launch::async, [&] { http::get(server_.url("/stall"), options); });
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    EXPECT_THROW(request.get(), http::RequestStopped);
    // Already true: nothing is sent.
    const int before = server_.request_count("/echo");
    EXPECT_THROW(http::get(server_.url("/echo"), options), http::RequestStopped);
    EXPECT_EQ(server_.request_count("/echo"), before);
}

TEST_F(HttpClientTest, ReportsRangeHeaders)
{
    RequestOptions options;
    options.headers = {{"Range", "bytes=10-19"}};
    const auto part = http::get(server_.url("/big"), options);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, std::string(10, 'x'));
    EXPECT_EQ(part.content_range, "bytes 10-19/1048576");
    const auto whole = http::get(server_.url("/echo"));
    EXPECT_EQ(whole.content_range, "");
}

// The client's sockets carry close-on-exec from the moment curl reports them.
TEST_F(HttpClientTest, SocketsAreNotInheritedByChildren)
{
    auto request =
        std::async(std::launch::async, [&] { http::get(server_.url("/stall"), RequestOptions::with_timeout(10s)); });
    std::this_thread::sleep_for(300ms);
    int client_sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != server_.port()) {
            continue; // not a socket to the server (the server's own sockets have its port locally)
        }
        ++client_sockets;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket " << fd;
    }
    EXPECT_EQ(client_sockets, 1);
    TearDown(); // lets the stalled answer end
    EXPECT_NO_THROW(request.get());
}

TEST(HttpsTest, VerifiesPeerAgainstTheGivenBundleOrTheSystemCas)
{
    larkspan::test::TempDir dir;
    const auto cert = larkspan::test::make_test_certificate(dir.path());
    LocalHttpServer server(cert.cert_pem, cert.key_pem);
    server.server().Get("/k", [](const httplib::Request&, httplib::Response& res) { res.set_content("key", "x"); });
    server.start();

    RequestOptions trusted = RequestOptions::with_timeout(5s);
    trusted.ca_bundle = cert.cert_pem;
    EXPECT_EQ(http::get(server.url("/k"), trusted).body, "key");
    // The self-signed peer is unknown to the system's CAs.
    EXPECT_THROW(http::get(server.url("/k"), RequestOptions::with_timeout(5s)), HttpError);
}

TEST(CharsetTest, ReadsTheCharsetParameter)
{
    const std::pair<const char*, const char*> cases[] = {
        {"application/vnd.apple.mpegurl", ""},
        {"text/plain; charset=UTF-8", "utf-8"},
        {"text/plain;charset=\"ISO-8859-1\"", "iso-8859-1"},
        {"text/plain; format=x; Charset = gbk ", "gbk"},
        {"", ""},
    };
    for (const auto& [type, charset] : cases) {
        EXPECT_EQ(http::charset_of(type), charset) << type;
    }
}

} // namespace
