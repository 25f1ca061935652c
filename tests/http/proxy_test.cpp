#include "http/http_client.h"
#include "http/proxy_settings.h"
#include "support/local_http_server.h"
#include "support/local_proxy.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;
using larkspan::http::CurlProxyOptions;
using larkspan::http::HttpError;
using larkspan::http::ProxyMode;
using larkspan::http::ProxySettings;
using larkspan::http::RequestOptions;
using larkspan::test::LocalHttpServer;
using larkspan::test::LocalProxy;

namespace http = larkspan::http;

namespace {

using Environment = std::map<std::string, std::string>;

http::EnvironmentLookup lookup(const Environment& environment)
{
    return [environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// Sets process environment variables for a test, and puts them back after it.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Environment& values)
    {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace

TEST(ProxyOptions, EachModeGivesCurlItsOptions)
{
    const Environment env = {{"http_proxy", "http://u:secret@envproxy:3128"},
                             {"HTTPS_PROXY", "socks5h://tls-proxy:1080"},
                             {"no_proxy", "localhost, .internal.example,10.0.0.0/8"}};
    // System: curl reads the environment itself; only the proxy it picks is named.
    CurlProxyOptions system = http::curl_proxy_options({}, lookup(env), "http://cdn.example/a.m3u8");
    EXPECT_FALSE(system.proxy);
    EXPECT_FALSE(system.no_proxy);
    EXPECT_EQ(system.shown, "envproxy:3128");
    EXPECT_EQ(http::curl_proxy_options({}, lookup(env), "https://cdn.example/a").shown, "tls-proxy:1080");
    for (const char* direct : {"http://localhost/a", "http://x.internal.example/a", "http://internal.example:8/",
                               "http://10.1.2.3/a", "http://LOCALHOST./a"})
        EXPECT_EQ(http::curl_proxy_options({}, lookup(env), direct).shown, "") << direct;
    EXPECT_EQ(http::curl_proxy_options({}, lookup({{"HTTP_PROXY", "http://p:1"}}), "http://h/").shown, "")
        << "curl reads http_proxy in lower case only";
    EXPECT_EQ(http::curl_proxy_options({}, lookup({{"ALL_PROXY", "p:8080"}}), "http://h/").shown, "p:8080");

    CurlProxyOptions none = http::curl_proxy_options({ProxyMode::None, "http://ignored:1"}, lookup(env), "http://h/");
    EXPECT_EQ(none.proxy, "");
    EXPECT_EQ(none.no_proxy, "*");
    EXPECT_EQ(none.shown, "");

    CurlProxyOptions manual = http::curl_proxy_options({ProxyMode::Manual, " socks5h://proxy.lan:1080 ", "me", "pw"},
                                                       lookup(env), "http://localhost/a");
    EXPECT_EQ(manual.proxy, "socks5h://proxy.lan:1080");
    EXPECT_EQ(manual.no_proxy, "") << "the environment's list does not apply";
    EXPECT_EQ(manual.user, "me");
    EXPECT_EQ(manual.password, "pw");
    EXPECT_EQ(manual.shown, "proxy.lan:1080");
    EXPECT_FALSE(http::curl_proxy_options({ProxyMode::Manual, "http://p:1"}, lookup({}), "http://h/").user);
}

TEST(ProxyOptions, ManualAddressesAreCheckedAndNeverShowCredentials)
{
    for (const char* good : {"http://p:3128", "https://p.example:443/", "socks5://10.0.0.1:1080", "SOCKS5H://[::1]:9"})
        EXPECT_FALSE(http::validate_proxy_url(good)) << good;
    for (const char* bad : {"", "p:3128", "ftp://p:21", "http://p", "http://p:0", "http://p:70000", "http://:8080",
                            "http://p:3128/path", "socks4://p:1080"})
        EXPECT_TRUE(http::validate_proxy_url(bad)) << bad;
    const auto refusal = http::validate_proxy_url("http://me:hunter2@p:3128");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("p:3128"), std::string::npos);
    EXPECT_EQ(refusal->find("hunter2"), std::string::npos);
    EXPECT_EQ(
        http::curl_proxy_options({ProxyMode::Manual, "http://me:hunter2@p:3128"}, lookup({}), "http://h/").refusal,
        refusal);

    EXPECT_EQ(http::proxy_host_port("http://u:p@[::1]:8080/"), "[::1]:8080");
    EXPECT_EQ(http::proxy_host_port("socks5h://p"), "p:1080");
    EXPECT_EQ(http::proxy_host_port("https://p"), "p:443");
    EXPECT_EQ(http::proxy_mode_from_text("manual"), ProxyMode::Manual);
    EXPECT_EQ(http::proxy_mode_from_text("none"), ProxyMode::None);
    EXPECT_EQ(http::proxy_mode_from_text("Manual"), ProxyMode::System);
}

namespace {

// An origin that answers with the port its peer connected from.
class ProxiedOrigin : public ::testing::Test {
protected:
    void SetUp() override
    {
        origin_.server().Get("/peer", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        origin_.start();
    }

    int peer_port(const std::string& url, const ProxySettings& proxy, const std::filesystem::path& ca = {})
    {
        RequestOptions options = RequestOptions::with_timeout(5s);
        options.proxy = proxy;
        options.ca_bundle = ca;
        return std::stoi(http::get(url, options).body);
    }

    LocalHttpServer origin_;
};

// Whether the origin's peer was one of the proxy's connections (the request
// is made first, then the proxy asked).
bool came_through(const LocalProxy& proxy, int peer_port)
{
    return proxy.outbound_ports().contains(peer_port);
}

} // namespace

TEST_F(ProxiedOrigin, EachKindOfProxyCarriesTheRequest)
{
    LocalProxy forward(LocalProxy::Kind::Http);
    EXPECT_TRUE(came_through(forward, peer_port(origin_.url("/peer"), {ProxyMode::Manual, forward.url()})));

    larkspan::test::TempDir dir;
    const auto cert = larkspan::test::make_test_certificate(dir.path());
    LocalHttpServer tls_origin(cert.cert_pem, cert.key_pem);
    tls_origin.server().Get("/peer", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    tls_origin.start();
    LocalProxy tunnel(LocalProxy::Kind::Http);
    EXPECT_TRUE(
        came_through(tunnel, peer_port(tls_origin.url("/peer"), {ProxyMode::Manual, tunnel.url()}, cert.cert_pem)));
    EXPECT_EQ(tunnel.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(tls_origin.port())})
        << "an https URL goes through a CONNECT tunnel";

    LocalProxy socks(LocalProxy::Kind::Socks5);
    const std::string by_name = "http://localhost:" + std::to_string(origin_.port()) + "/peer";
    EXPECT_TRUE(came_through(socks, peer_port(by_name, {ProxyMode::Manual, socks.url()})));
    EXPECT_TRUE(
        came_through(socks, peer_port(origin_.url("/peer"), {ProxyMode::Manual, "socks5://" + socks.host_port()})));
    EXPECT_EQ(socks.targets(), (std::vector<std::string>{"localhost:" + std::to_string(origin_.port()),
                                                         "127.0.0.1:" + std::to_string(origin_.port())}))
        << "socks5h hands the name to the proxy";
}

TEST_F(ProxiedOrigin, ProxyCredentialsAreSentAndAFailureNamesOnlyHostAndPort)
{
    LocalProxy guarded(LocalProxy::Kind::Http, "me", "hunter2");
    EXPECT_TRUE(
        came_through(guarded, peer_port(origin_.url("/peer"), {ProxyMode::Manual, guarded.url(), "me", "hunter2"})));

    const int dead = larkspan::test::dead_local_port();
    const std::vector<std::pair<ProxySettings, std::string>> failing = {
        {{ProxyMode::Manual, guarded.url(), "me", "wrong-password"}, guarded.host_port()},
        {{ProxyMode::Manual, "http://127.0.0.1:" + std::to_string(dead), "me", "hunter2"},
         "127.0.0.1:" + std::to_string(dead)},
        {{ProxyMode::Manual, "socks5h://127.0.0.1:" + std::to_string(dead)}, "127.0.0.1:" + std::to_string(dead)},
    };
    for (const auto& [proxy, shown] : failing) {
        try {
            peer_port(origin_.url("/peer"), proxy);
            ADD_FAILURE() << proxy.url << " did not fail";
        } catch (const HttpError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(shown), std::string::npos) << text;
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
            EXPECT_EQ(text.find("wrong-password"), std::string::npos) << text;
        }
    }
}

TEST_F(ProxiedOrigin, NoneIgnoresTheEnvironmentAndSystemHonoursIt)
{
    LocalProxy proxy(LocalProxy::Kind::Http);
    const std::string dead = "http://127.0.0.1:" + std::to_string(larkspan::test::dead_local_port());
    {
        ScopedEnvironment env({{"http_proxy", dead}, {"all_proxy", dead}});
        EXPECT_EQ(proxy.connections(), 0);
        EXPECT_NO_THROW(peer_port(origin_.url("/peer"), {ProxyMode::None}));
        try {
            peer_port(origin_.url("/peer"), {});
            ADD_FAILURE() << "System did not use the environment's proxy";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find(dead.substr(7)), std::string::npos) << e.what();
        }
    }
    {
        ScopedEnvironment env({{"http_proxy", proxy.url()}});
        EXPECT_TRUE(came_through(proxy, peer_port(origin_.url("/peer"), {})));
    }
    const int connections = proxy.connections();
    {
        ScopedEnvironment env({{"http_proxy", proxy.url()}, {"no_proxy", "example.org,127.0.0.1"}});
        EXPECT_FALSE(came_through(proxy, peer_port(origin_.url("/peer"), {})));
        EXPECT_EQ(proxy.connections(), connections);
    }
}

TEST_F(ProxiedOrigin, EverySocks5SpellingHandsTheNameToTheProxy)
{
    LocalProxy socks(LocalProxy::Kind::Socks5);
    const std::string by_name = "http://localhost:" + std::to_string(origin_.port()) + "/peer";
    const std::string address = socks.host_port();
    const std::vector<std::pair<ProxySettings, Environment>> spellings = {
        {{ProxyMode::Manual, "socks5://" + address}, {}},  {{ProxyMode::Manual, "SOCKS5://" + address}, {}},
        {{ProxyMode::Manual, "socks5h://" + address}, {}}, {{}, {{"http_proxy", "socks5://" + address}}},
        {{}, {{"ALL_PROXY", "Socks5://" + address}}},
    };
    for (const auto& [proxy, environment] : spellings) {
        ScopedEnvironment env(environment);
        const std::size_t before = socks.targets().size();
        EXPECT_TRUE(came_through(socks, peer_port(by_name, proxy))) << proxy.url;
        const std::vector<std::string> targets = socks.targets();
        ASSERT_EQ(targets.size(), before + 1);
        EXPECT_EQ(targets.back(), "localhost:" + std::to_string(origin_.port())) << proxy.url << " resolved here";
    }
    // The environment's proxy keeps its credentials and curl's no_proxy.
    const auto options = http::curl_proxy_options(
        {}, lookup({{"all_proxy", "socks5://me:pw@p:1080"}, {"no_proxy", "local.example"}}), "http://h.example/");
    EXPECT_EQ(options.proxy, "socks5h://me:pw@p:1080");
    EXPECT_FALSE(options.no_proxy);
    EXPECT_TRUE(options.sends_credentials);
    EXPECT_FALSE(options.forwards);
    EXPECT_FALSE(http::curl_proxy_options({}, lookup({{"http_proxy", "http://p:3128"}}), "http://h/").proxy)
        << "curl reads an HTTP proxy of the environment itself";
}

TEST(ProxyOptions, CredentialsInAnAddressAreDecodedOctetByOctet)
{
    const std::vector<std::tuple<std::string, http::ProxyAddress>> cases = {
        {"http://me:p%FFw%40rd@127.0.0.1:3128", {"http://127.0.0.1:3128", "me", "p\xFFw@rd"}},
        {" socks5://%C3%A9t%E9:@[::1]:1080/ ", {"socks5://[::1]:1080/", "\xC3\xA9t\xE9", ""}},
        {"http://u@p:1", {"http://p:1", "u", ""}},
        {"http://p:3128", {"http://p:3128", "", ""}},
        {"http://a:b@c@p:1", {"http://p:1", "a", "b@c"}},
        {"http://me:50%@p:1", {"http://p:1", "me", "50%"}},
    };
    for (const auto& [text, wanted] : cases) {
        const http::ProxyAddress got = http::split_proxy_credentials(text);
        EXPECT_EQ(got.url, wanted.url) << text;
        EXPECT_EQ(got.user, wanted.user) << text;
        EXPECT_EQ(got.password, wanted.password) << text;
    }
}

TEST_F(ProxiedOrigin, APasswordThatIsNotUtf8ReachesTheProxyUnchanged)
{
    LocalProxy guarded(LocalProxy::Kind::Http, "me", "p\xFFw");
    const http::ProxyAddress address = http::split_proxy_credentials("http://me:p%FFw@" + guarded.host_port());
    EXPECT_TRUE(came_through(
        guarded, peer_port(origin_.url("/peer"), {ProxyMode::Manual, address.url, address.user, address.password})));
}
