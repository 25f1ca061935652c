#include "browser/marionette_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

using nlohmann::json;

namespace larkspan::test {
namespace {

constexpr std::size_t MAX_MESSAGE = 64u << 20;
constexpr std::size_t MAX_LENGTH_DIGITS = 10;
constexpr auto IDLE_SLICE = std::chrono::milliseconds(20);

int connect_once(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

MarionetteClient::MarionetteClient(int port, std::chrono::milliseconds timeout, const std::function<bool()>& alive)
{
    // A write to a browser that died must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    const auto deadline = Clock::now() + timeout;
    while ((fd_ = connect_once(port)) < 0) {
        if (Clock::now() >= deadline || !alive()) {
            throw MarionetteError("no Marionette server on port " + std::to_string(port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const json greeting = _next_message(deadline);
    if (!greeting.is_object() || greeting.value("marionetteProtocol", 0) < 3) {
        throw MarionetteError("an unexpected greeting: " + greeting.dump());
    }
}

MarionetteClient::~MarionetteClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

json MarionetteClient::call(const std::string& command, const json& params, std::chrono::milliseconds timeout)
{
    const int id = ++next_id_;
    const auto deadline = Clock::now() + timeout;
    for (bool sent = false;;) {
        json reply;
        try {
            if (!sent) {
                _write(json::array({0, id, command, params}).dump());
                sent = true;
            }
            reply = _next_message(deadline);
        } catch (const MarionetteError& e) {
            throw MarionetteError(command + ": " + e.what());
        }
        // Replies to commands that timed out earlier are dropped.
        if (!reply.is_array() || reply.size() != 4 || reply[0] != 1 || reply[1] != id) {
            continue;
        }
        if (!reply[2].is_null()) {
            throw MarionetteError(command + ": " + reply[2].value("error", "error") + ": " +
                                  reply[2].value("message", reply[2].dump()));
        }
        return reply[3];
    }
}

void MarionetteClient::pause(std::chrono::milliseconds duration)
{
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        if (idle_) {
            idle_();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(IDLE_SLICE, until - Clock::now()));
    }
}

void MarionetteClient::_write(const std::string& text)
{
    const std::string frame = std::to_string(text.size()) + ":" + text;
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw MarionetteError("the Marionette connection is closed");
        }
        done += static_cast<std::size_t>(n);
    }
}

void MarionetteClient::_read_some(std::chrono::milliseconds slice)
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(slice.count())) <= 0) {
        return;
    }
    std::array<char, 65536> chunk{};
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) {
        return;
    }
    if (n <= 0) {
        throw MarionetteError("the browser closed the Marionette connection");
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
}

std::optional<json> MarionetteClient::_take_message()
{
    const std::size_t colon = buffer_.find(':');
    if (colon == std::string::npos) {
        if (buffer_.size() > MAX_LENGTH_DIGITS) {
            throw MarionetteError("a frame without its length");
        }
        return std::nullopt;
    }
    if (colon == 0 || colon > MAX_LENGTH_DIGITS || buffer_.find_first_not_of("0123456789") < colon) {
        throw MarionetteError("a frame's length is not a number");
    }
    const std::size_t length = std::stoull(buffer_.substr(0, colon));
    if (length > MAX_MESSAGE) {
        throw MarionetteError("a message beyond the test's limit");
    }
    if (buffer_.size() < colon + 1 + length) {
        return std::nullopt;
    }
    json message = json::parse(buffer_.substr(colon + 1, length), nullptr, false);
    buffer_.erase(0, colon + 1 + length);
    if (message.is_discarded()) {
        throw MarionetteError("a message that is not JSON");
    }
    return message;
}

json MarionetteClient::_next_message(Clock::time_point deadline)
{
    for (;;) {
        if (auto message = _take_message()) {
            return std::move(*message);
        }
        if (Clock::now() >= deadline) {
            throw MarionetteError("no reply in time");
        }
        if (idle_) {
            idle_();
        }
        _read_some(IDLE_SLICE);
    }
}

} // namespace larkspan::test
