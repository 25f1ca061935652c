// Cookies and secret headers reach only the hosts they belong to: one local
// server stands for several hosts (names under "localhost", which the client
// resolves to this machine), and records which host each request named.
#include "http/site_secrets.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
namespace http = larkspan::http;
using larkspan::test::LocalHttpServer;

namespace {

struct Seen {
    std::string host; // without the port
    std::string path;
    std::string cookie;  // "(none)" when not sent
    std::string secrets; // Authorization and X-Api-Key, "(none)" for one not sent
};

// A Cookie header's pairs in name order (the order sent carries no meaning).
std::string sorted_pairs(const std::string& value)
{
    std::vector<std::string> pairs;
    for (std::size_t start = 0; start < value.size();) {
        const std::size_t end = std::min(value.find("; ", start), value.size());
        pairs.push_back(value.substr(start, end - start));
        start = end + 2;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string text;
    for (const auto& pair : pairs)
        text += (text.empty() ? "" : "; ") + pair;
    return text;
}

std::string header_or_none(const httplib::Request& request, const char* name)
{
    if (!request.has_header(name))
        return "(none)";
    const std::string value = request.get_header_value(name);
    return std::string_view(name) == "Cookie" ? sorted_pairs(value) : value;
}

// Answers every path; "/hop?to=URL" redirects there, "/set" sets a cookie.
class Hosts {
public:
    Hosts()
    {
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string host = request.get_header_value("Host");
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(
                    {host.substr(0, host.rfind(':')), request.path, header_or_none(request, "Cookie"),
                     header_or_none(request, "Authorization") + "," + header_or_none(request, "X-Api-Key")});
            }
            if (request.path == "/hop") {
                response.set_redirect(request.get_param_value("to"));
            } else if (request.path == "/set") {
                response.set_header("Set-Cookie", "fresh=F1; Path=/");
                response.set_content("set", "text/plain");
            } else {
                response.set_content("ok", "text/plain");
            }
        });
        server.start();
    }
    std::string url(const std::string& host, const std::string& path) const
    {
        return "http://" + host + ":" + std::to_string(server.port()) + path;
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    Seen last() const { return seen().back(); }

    LocalHttpServer server;

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

http::RequestOptions with(std::shared_ptr<http::SiteSecrets> secrets)
{
    auto options = http::RequestOptions::with_timeout(5s);
    options.secrets = std::move(secrets);
    return options;
}

http::Cookie cookie(std::string domain, bool subdomains, std::string path = "/", bool secure = false,
                    std::int64_t expires = 0)
{
    return {std::move(domain), subdomains, std::move(path), secure, expires, "c", "v"};
}

TEST(SiteSecrets, CookieFileCookiesAreMatchedPerRequest)
{
    const Hosts hosts;
    const std::int64_t tomorrow =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        86400;
    struct Case {
        const char* what;
        http::Cookie cookie;
        std::string host;
        std::string path;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"host-only, its host", cookie("site.localhost", false), "site.localhost", "/a.ts", true},
        {"host-only, a subdomain", cookie("site.localhost", false), "cdn.site.localhost", "/a.ts", false},
        {"with subdomains, a subdomain", cookie(".site.localhost", true), "cdn.site.localhost", "/a.ts", true},
        {"a leading dot, a subdomain", cookie(".site.localhost", false), "cdn.site.localhost", "/a.ts", true},
        {"with subdomains, a name that only ends alike", cookie("site.localhost", true), "xsite.localhost", "/", false},
        {"another host", cookie("site.localhost", true), "other.localhost", "/a.ts", false},
        {"path prefix at a slash", cookie("site.localhost", false, "/v"), "site.localhost", "/v/a.ts", true},
        {"path prefix inside a segment", cookie("site.localhost", false, "/v"), "site.localhost", "/video/a.ts", false},
        {"path above the cookie's", cookie("site.localhost", false, "/v"), "site.localhost", "/", false},
        {"secure over plain HTTP", cookie("site.localhost", false, "/", true), "site.localhost", "/a.ts", false},
        {"expired", cookie("site.localhost", false, "/", false, 1000), "site.localhost", "/a.ts", false},
        {"expires tomorrow", cookie("site.localhost", false, "/", false, tomorrow), "site.localhost", "/a.ts", true},
        {"U-label domain, A-label request", cookie("bücher.localhost", false), "xn--bcher-kva.localhost", "/", true},
        {"A-label domain, U-label request", cookie("xn--bcher-kva.localhost", false), "bücher.localhost", "/", true},
        {"percent-encoded path", cookie("site.localhost", false, "/%E7%89%87"), "site.localhost", "/%E7%89%87/a.ts",
         true},
        {"decoded path, encoded request", cookie("site.localhost", false, "/片段"), "site.localhost",
         "/%E7%89%87%E6%AE%B5/a.ts", true},
        {"percent-encoded path, another path", cookie("site.localhost", false, "/%E7%89%87"), "site.localhost",
         "/%E7%89%88/a.ts", false},
    };
    for (const Case& c : cases) {
        auto secrets = std::make_shared<http::SiteSecrets>("", http::Headers{});
        secrets->cookies().add({c.cookie});
        http::get(hosts.url(c.host, c.path), with(secrets));
        EXPECT_EQ(hosts.last().cookie, c.sent ? "c=v" : "(none)") << c.what;
    }
}

TEST(SiteSecrets, PageValuesGoToThePlaylistHostAndSecretHeadersToItsOriginOnly)
{
    const Hosts hosts;
    const LocalHttpServer& server = hosts.server;
    LocalHttpServer other_port;
    other_port.server().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(header_or_none(request, "Cookie") + "|" + header_or_none(request, "Authorization"),
                             "text/plain");
    });
    other_port.start();
    http::RequestContext context;
    context.cookie = "sid=S1; theme=dark";
    context.headers = {{"Authorization", "Bearer T1"}, {"cookie", "lang=zh"}, {"X-Api-Key", "K1"}};
    const auto secrets = http::SiteSecrets::for_playlist(hosts.url("site.localhost", "/v/index.m3u8"), context);
    EXPECT_EQ(secrets->headers_for(hosts.url("site.localhost", "/x")),
              (http::Headers{{"Authorization", "Bearer T1"}, {"X-Api-Key", "K1"}}));
    EXPECT_TRUE(secrets->headers_for(hosts.url("SITE.localhost", "/x")).size() == 2) << "host names fold case";
    EXPECT_TRUE(secrets->headers_for("https://site.localhost:" + std::to_string(server.port()) + "/").empty());

    for (const char* host : {"site.localhost", "cdn.site.localhost", "other.localhost"})
        http::get(hosts.url(host, "/a.ts"), with(secrets));
    const std::vector<Seen> seen = hosts.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].cookie, "lang=zh; sid=S1; theme=dark");
    EXPECT_EQ(seen[0].secrets, "Bearer T1,K1");
    EXPECT_EQ(seen[1].cookie, "lang=zh; sid=S1; theme=dark") << "the playlist host's subdomains get its cookies";
    EXPECT_EQ(seen[1].secrets, "(none),(none)");
    EXPECT_EQ(seen[2].cookie, "(none)");
    EXPECT_EQ(seen[2].secrets, "(none),(none)");
    // Cookies ignore the port (RFC 6265); the origin's headers do not.
    const auto answer =
        http::get("http://site.localhost:" + std::to_string(other_port.port()) + "/", with(secrets)).body;
    EXPECT_EQ(answer, "lang=zh; sid=S1; theme=dark|(none)");
}

TEST(SiteSecrets, EachRedirectHopGetsTheSecretsOfItsOwnHost)
{
    const Hosts hosts;
    http::RequestContext context;
    context.cookie = "sid=S1";
    context.headers = {{"Authorization", "Bearer T1"}, {"X-Api-Key", "K1"}};
    const auto secrets = http::SiteSecrets::for_playlist(hosts.url("site.localhost", "/index.m3u8"), context);
    const std::string back = hosts.url("site.localhost", "/seg.ts");
    const std::string away = hosts.url("other.localhost", "/hop?to=" + httplib::detail::encode_query_param(back));
    const auto response =
        http::get(hosts.url("site.localhost", "/hop?to=" + httplib::detail::encode_query_param(away)), with(secrets));
    EXPECT_EQ(response.final_url, back);
    EXPECT_EQ(response.body, "ok");
    const std::vector<Seen> seen = hosts.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].host + " " + seen[0].cookie + " " + seen[0].secrets, "site.localhost sid=S1 Bearer T1,K1");
    EXPECT_EQ(seen[1].host + " " + seen[1].cookie + " " + seen[1].secrets, "other.localhost (none) (none),(none)");
    EXPECT_EQ(seen[2].host + " " + seen[2].cookie + " " + seen[2].secrets, "site.localhost sid=S1 Bearer T1,K1");
}

TEST(SiteSecrets, SetCookieAnswersAreSentBackToTheirHostOnly)
{
    const Hosts hosts;
    const auto secrets = http::SiteSecrets::for_playlist(hosts.url("site.localhost", "/index.m3u8"), std::nullopt);
    http::get(hosts.url("site.localhost", "/set"), with(secrets));
    // A copy of the options, as every request of a task gets, shares the jar.
    const http::RequestOptions copy = with(secrets);
    http::get(hosts.url("site.localhost", "/v/a.ts"), copy);
    http::get(hosts.url("other.localhost", "/v/a.ts"), copy);
    http::get(hosts.url("site.localhost", "/v/b.ts"), http::RequestOptions::with_timeout(5s));
    const std::vector<Seen> seen = hosts.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].cookie, "(none)");
    EXPECT_EQ(seen[1].cookie, "fresh=F1");
    EXPECT_EQ(seen[2].cookie, "(none)");
    EXPECT_EQ(seen[3].cookie, "(none)") << "requests without the task's secrets carry no cookie";
}

} // namespace
