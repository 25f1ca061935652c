#include "support/local_proxy.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace larkspan::test {

namespace {

constexpr int WAIT_MS = 5000;

// Waits for `fd` to be readable; false on time-out or when the proxy ends.
bool readable(int fd, int wake)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    return poll(fds, 2, WAIT_MS) > 0 && (fds[1].revents & POLLIN) == 0 && fds[0].revents != 0;
}

bool read_exact(int fd, int wake, unsigned char* out, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        if (!readable(fd, wake)) {
            return false;
        }
        const ssize_t n = recv(fd, out + done, size - done, 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void send_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void send_text(int fd, const std::string& text)
{
    send_all(fd, text.data(), text.size());
}

// The request head up to its blank line; what came after it stays in `rest`.
std::optional<std::string> read_head(int fd, int wake, std::string& rest)
{
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd, wake)) {
            return std::nullopt;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = data.find("\r\n\r\n") + 4;
    rest = data.substr(end);
    return data.substr(0, end);
}

std::string base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// "host:port" split; the port is -1 when missing.
std::pair<std::string, int> split_host_port(const std::string& authority)
{
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
        return {authority, -1};
    }
    return {authority.substr(0, colon), std::atoi(authority.c_str() + colon + 1)};
}

} // namespace

LocalProxy::LocalProxy(Kind kind, std::string user, std::string password)
    : kind_(kind), user_(std::move(user)), password_(std::move(password))
{
    if (pipe(wake_) != 0) {
        throw std::runtime_error("cannot make the proxy's pipe");
    }
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind the proxy on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LocalProxy::~LocalProxy()
{
    const char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    acceptor_.join();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string LocalProxy::url() const
{
    return std::string(kind_ == Kind::Http ? "http" : "socks5h") + "://" + host_port();
}

std::string LocalProxy::host_port() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::set<int> LocalProxy::outbound_ports() const
{
    std::lock_guard lock(mutex_);
    return outbound_ports_;
}

std::vector<std::string> LocalProxy::targets() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

void LocalProxy::accept_loop()
{
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] {
            serve(client);
            close(client);
        });
    }
}

void LocalProxy::serve(int client)
{
    if (kind_ == Kind::Http) {
        serve_http(client);
    } else {
        serve_socks5(client);
    }
}

void LocalProxy::serve_http(int client)
{
    std::string rest;
    const auto head = read_head(client, wake_[0], rest);
    if (!head) {
        return;
    }
    const std::string wanted = "Proxy-Authorization: Basic " + base64(user_ + ":" + password_) + "\r\n";
    if (!user_.empty() && head->find(wanted) == std::string::npos) {
        send_text(client, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const std::size_t line_end = head->find("\r\n");
    const std::string line = head->substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    const std::string method = line.substr(0, first);
    const std::string target = line.substr(first + 1, last - first - 1);
    if (method == "CONNECT") {
        const auto [host, port] = split_host_port(target);
        const int upstream = open_upstream(host, port);
        if (upstream < 0) {
            send_text(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        send_text(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        send_text(upstream, rest);
        relay(client, upstream);
        return;
    }
    // Absolute form: http://host:port/path -> origin form to host:port.
    const std::size_t authority_start = target.find("://") + 3;
    const std::size_t path_start = target.find('/', authority_start);
    const auto [host, port] = split_host_port(target.substr(authority_start, path_start - authority_start));
    const int upstream = open_upstream(host, port < 0 ? 80 : port);
    if (upstream < 0) {
        send_text(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string forwarded = method + " " + (path_start == std::string::npos ? "/" : target.substr(path_start)) +
                            line.substr(last) + head->substr(line_end);
    send_text(upstream, forwarded + rest);
    relay(client, upstream);
}

void LocalProxy::serve_socks5(int client)
{
    const int wake = wake_[0];
    unsigned char greeting[2];
    unsigned char methods[255];
    if (!read_exact(client, wake, greeting, 2) || greeting[0] != 5 || !read_exact(client, wake, methods, greeting[1])) {
        return;
    }
    send_all(client, "\x05\x00", 2); // no authentication
    unsigned char request[4];
    if (!read_exact(client, wake, request, 4) || request[1] != 1) {
        return;
    }
    std::string host;
    if (request[3] == 1) {
        unsigned char ip[4];
        if (!read_exact(client, wake, ip, 4)) {
            return;
        }
        host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
               std::to_string(ip[3]);
    } else if (request[3] == 3) {
        unsigned char length = 0;
        char name[256];
        if (!read_exact(client, wake, &length, 1) ||
            !read_exact(client, wake, reinterpret_cast<unsigned char*>(name), length)) {
            return;
        }
        host.assign(name, length);
    } else {
        return;
    }
    unsigned char port_bytes[2];
    if (!read_exact(client, wake, port_bytes, 2)) {
        return;
    }
    const int upstream = open_upstream(host, port_bytes[0] << 8 | port_bytes[1]);
    const unsigned char reply[10] = {5, static_cast<unsigned char>(upstream < 0 ? 5 : 0), 0, 1, 0, 0, 0, 0, 0, 0};
    send_all(client, reply, sizeof reply);
    if (upstream >= 0) {
        relay(client, upstream);
    }
}

int LocalProxy::open_upstream(const std::string& host, int port)
{
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(host + ":" + std::to_string(port));
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (!connected || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    std::lock_guard lock(mutex_);
    outbound_ports_.insert(ntohs(local.sin_port));
    return fd;
}

void LocalProxy::relay(int client, int upstream)
{
    char buffer[16384];
    while (true) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        const int from = fds[0].revents != 0 ? client : upstream;
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        send_all(from == client ? upstream : client, buffer, static_cast<std::size_t>(n));
    }
    close(upstream);
}

int dead_local_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace larkspan::test
