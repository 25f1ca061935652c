#pragma once
// A real proxy program of the system, started for a test on 127.0.0.1 on a
// free port and ended (SIGTERM, then waited for) when the object goes:
//   tinyproxy  - HTTP forward proxy and CONNECT tunnels, with Basic
//                authentication when given a user;
//   microsocks - SOCKS5, with user and password authentication when given a
//                user.
//
//   if (!ProxyProcess::installed("tinyproxy")) GTEST_SKIP() << ...;
//   auto proxy = ProxyProcess::tinyproxy(dir.path(), "me", "hunter2");
//   options.proxy = {ProxyMode::Manual, "http://" + proxy->host_port(), "me", "hunter2"};
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace larkspan::test {

class ProxyProcess {
public:
    // Whether the program is on PATH.
    static bool installed(const std::string& program);
    // `dir` receives its configuration file. Tunnels (CONNECT) only to
    // `connect_ports` when any are given, as Debian's own configuration
    // allows only 443 and 563.
    static std::unique_ptr<ProxyProcess> tinyproxy(const std::filesystem::path& dir, const std::string& user = {},
                                                   const std::string& password = {},
                                                   const std::vector<int>& connect_ports = {});
    static std::unique_ptr<ProxyProcess> microsocks(const std::string& user = {}, const std::string& password = {});

    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    int port() const { return port_; }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    ProxyProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
    // Runs `arguments` (made for a port) until one run listens on its port.
    static std::unique_ptr<ProxyProcess> start(const std::function<std::vector<std::string>(int port)>& arguments);

    pid_t pid_;
    int port_;
};

} // namespace larkspan::test
