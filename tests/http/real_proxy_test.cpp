// Requests through the system's own proxies (tinyproxy, microsocks) and a
// proxy that never answers: whose failure the text names.
#include "http/failure_text.h"
#include "http/http_client.h"
#include "http/proxy_settings.h"
#include "i18n/i18n.h"
#include "support/local_http_server.h"
#include "support/local_proxy.h"
#include "support/proxy_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using larkspan::http::HttpError;
using larkspan::http::ProxyMode;
using larkspan::http::ProxySettings;
using larkspan::http::RequestOptions;
using larkspan::test::LocalHttpServer;
using larkspan::test::LocalProxy;
using larkspan::test::ProxyProcess;

namespace http = larkspan::http;

namespace {

// A port on which connections are accepted (the kernel's backlog) and never
// answered.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One environment variable set for a scope; the proxies' others unset.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        for (const char* other :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(other);
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

// The failure of a request that must fail; "" when it succeeded.
struct Failure {
    std::string text;
    long status = -1;
};

Failure failure_of(const std::string& url, const ProxySettings& proxy, std::chrono::seconds timeout = 5s)
{
    RequestOptions options = RequestOptions::with_timeout(timeout);
    options.proxy = proxy;
    try {
        http::get(url, options);
    } catch (const HttpError& e) {
        return {e.what(), e.status()};
    }
    return {};
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class RealProxies : public ::testing::Test {
protected:
    void SetUp() override
    {
        origin_.server().Get("/via", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Via"), "text/plain");
        });
        origin_.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"site\"");
        });
        origin_.start();
    }

    std::string body_of(const std::string& url, const ProxySettings& proxy)
    {
        RequestOptions options = RequestOptions::with_timeout(5s);
        options.proxy = proxy;
        return http::get(url, options).body;
    }

    LocalHttpServer origin_;
    larkspan::test::TempDir dir_;
};

} // namespace

TEST_F(RealProxies, TinyproxyRefusingThePasswordIsNamedAndTheSitesRefusalStaysTheSites)
{
    if (!ProxyProcess::installed("tinyproxy")) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    // Tunnels to any port, and only to 443 as Debian configures it: then only
    // the Via header that tinyproxy adds to what it passes on tells the
    // site's 401 from its own.
    for (const std::vector<int>& connect_ports : {std::vector<int>{}, std::vector<int>{443}}) {
        const auto tinyproxy = ProxyProcess::tinyproxy(dir_.path(), "me", "hunter2", connect_ports);
        const std::string address = "http://" + tinyproxy->host_port();
        EXPECT_TRUE(contains(body_of(origin_.url("/via"), {ProxyMode::Manual, address, "me", "hunter2"}), "tinyproxy"))
            << "the request went through tinyproxy";

        // A wrong password gets tinyproxy's own 401, a missing one 407; for
        // an http URL the answer takes the site's place, for https it
        // answers the CONNECT.
        const std::string https_url = "https://127.0.0.1:" + std::to_string(origin_.port()) + "/via";
        const std::vector<std::pair<std::string, ProxySettings>> refused = {
            {origin_.url("/via"), {ProxyMode::Manual, address, "me", "wrong-password"}},
            {https_url, {ProxyMode::Manual, address, "me", "wrong-password"}},
            {origin_.url("/via"), {ProxyMode::Manual, address}},
        };
        for (const auto& [url, proxy] : refused) {
            const Failure failure = failure_of(url, proxy);
            EXPECT_TRUE(contains(failure.text, tinyproxy->host_port())) << url << ": " << failure.text;
            EXPECT_FALSE(contains(failure.text, "HTTP status")) << failure.text;
            EXPECT_FALSE(contains(failure.text, "wrong-password")) << failure.text;
            EXPECT_EQ(failure.status, 0) << "no status of the site's: callers would show it, or renew addresses";
        }

        const Failure site = failure_of(origin_.url("/login"), {ProxyMode::Manual, address, "me", "hunter2"});
        EXPECT_EQ(site.text, larkspan::http::http_status_text(401));
        EXPECT_EQ(site.status, 401);
    }
}

TEST_F(RealProxies, ASitesRefusalThroughAProxyWithoutViaStaysTheSites)
{
    // The test proxy adds no Via header: only the tunnel it grants tells that
    // it took the credentials.
    LocalProxy proxy(LocalProxy::Kind::Http, "me", "hunter2");
    const Failure site = failure_of(origin_.url("/login"), {ProxyMode::Manual, proxy.url(), "me", "hunter2"});
    EXPECT_EQ(site.text, larkspan::http::http_status_text(401));
    EXPECT_EQ(site.status, 401);
}

TEST_F(RealProxies, MicrosocksCarriesTheRequestAndARefusalNamesIt)
{
    if (!ProxyProcess::installed("microsocks")) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    // A password that is not UTF-8: its octets reach the proxy unchanged,
    // also percent-encoded in the environment's socks5:// address (set as
    // socks5h:// for curl).
    const auto socks = ProxyProcess::microsocks("me", "p\xFFw");
    const std::string address = "socks5://" + socks->host_port();
    const std::string by_name = "http://localhost:" + std::to_string(origin_.port()) + "/via";
    EXPECT_NO_THROW(body_of(by_name, {ProxyMode::Manual, address, "me", "p\xFFw"}));
    {
        const ScopedVariable all_proxy("all_proxy", "socks5://me:p%FFw@" + socks->host_port());
        EXPECT_NO_THROW(body_of(by_name, {}));
    }
    {
        // The same with another password fails: the request did go through it.
        const ScopedVariable all_proxy("all_proxy", "socks5://me:p%FEw@" + socks->host_port());
        EXPECT_TRUE(contains(failure_of(by_name, {}).text, socks->host_port()));
    }

    for (const ProxySettings& proxy : {ProxySettings{ProxyMode::Manual, address, "me", "wrong-password"},
                                       ProxySettings{ProxyMode::Manual, address}}) {
        const Failure failure = failure_of(by_name, proxy);
        EXPECT_TRUE(contains(failure.text, socks->host_port())) << failure.text;
        EXPECT_FALSE(contains(failure.text, "wrong-password")) << failure.text;
    }
}

TEST_F(RealProxies, AProxyThatNeverAnswersIsNamedWithinTheTimeOut)
{
    SilentListener silent;
    const std::string https_url = "https://127.0.0.1:" + std::to_string(origin_.port()) + "/via";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {origin_.url("/via"), "http://" + silent.host_port()},
        {https_url, "http://" + silent.host_port()},
        {origin_.url("/via"), "socks5://" + silent.host_port()},
    };
    for (const auto& [url, proxy] : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Failure failure = failure_of(url, {ProxyMode::Manual, proxy}, 2s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << proxy;
        const std::string said = larkspan::i18n()("proxy_no_answer", {{"proxy", silent.host_port()}, {"error", ""}});
        EXPECT_EQ(failure.text.rfind(said, 0), 0u) << proxy << " " << url << ": " << failure.text;
        EXPECT_FALSE(contains(failure.text, url)) << failure.text;
        EXPECT_EQ(failure.status, 0);
    }
}
