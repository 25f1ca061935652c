#pragma once
// A proxy on 127.0.0.1, on a free port, for tests (POSIX sockets):
//   Http   - forward proxy for http:// URLs (absolute-form requests) and
//            CONNECT tunnels for https:// ones; with a user, requests without
//            the right Basic Proxy-Authorization get 407.
//   Socks5 - SOCKS5 without authentication; the target may be an address or
//            a name (socks5h: the proxy resolves it).
//
//   larkspan::test::LocalProxy proxy(LocalProxy::Kind::Http);
//   options.proxy = {ProxyMode::Manual, proxy.url()};
//   ... origin sees req.remote_port in proxy.outbound_ports()
//
// The destructor closes every connection and joins its threads.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace larkspan::test {

class LocalProxy {
public:
    enum class Kind { Http, Socks5 };

    explicit LocalProxy(Kind kind, std::string user = {}, std::string password = {});
    ~LocalProxy();
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "socks5h://127.0.0.1:<port>".
    std::string url() const;
    std::string host_port() const;

    // The local ports of the connections it opened to origins: an origin
    // reached through it sees one of them as its peer's port.
    std::set<int> outbound_ports() const;
    // The targets asked for, "host:port" as the client wrote them.
    std::vector<std::string> targets() const;
    int connections() const { return connections_.load(); }

private:
    void accept_loop();
    void serve(int client);
    void serve_http(int client);
    void serve_socks5(int client);
    // A connection to host:port, or -1; records its local port and the target.
    int open_upstream(const std::string& host, int port);
    void relay(int client, int upstream);

    Kind kind_;
    std::string user_;
    std::string password_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // written to on destruction: every loop ends
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::set<int> outbound_ports_;
    std::vector<std::string> targets_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then closed).
int dead_local_port();

} // namespace larkspan::test
