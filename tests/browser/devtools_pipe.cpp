#include "browser/devtools_pipe.h"

#include "browser/browser_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

constexpr std::size_t MAX_BUFFERED = 64u << 20;
constexpr std::size_t MAX_EVENTS = 10000;
constexpr auto IDLE_SLICE = std::chrono::milliseconds(20);

std::vector<std::string> environment_with(const std::vector<std::string>& overrides)
{
    std::vector<std::string> result;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& o : overrides) {
            replaced = replaced || name_of(o) == name_of(text);
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    for (const std::string& o : overrides) {
        if (o.back() != '=') {
            result.push_back(o);
        }
    }
    return result;
}

// A descriptor above the two the child's pipes must take.
int moved_high(int fd)
{
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

DevToolsPipe::DevToolsPipe(const BrowserLaunch& launch)
{
    // A write to a browser that died must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    std::array<int, 2> to_child{};
    std::array<int, 2> from_child{};
    if (pipe2(to_child.data(), O_CLOEXEC) != 0 || pipe2(from_child.data(), O_CLOEXEC) != 0) {
        throw DevToolsError(std::string("pipe: ") + std::strerror(errno));
    }
    const int child_in = moved_high(to_child[0]);
    const int child_out = moved_high(from_child[1]);
    to_browser_ = to_child[1];
    from_browser_ = from_child[0];

    std::vector<std::string> args{launch.executable.string(), "--remote-debugging-pipe"};
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    pid_ = spawn_in_group(args, environment_with(launch.environment), launch.log_file, {child_in, child_out});
    const int fork_error = errno;
    ::close(child_in);
    ::close(child_out);
    if (pid_ < 0) {
        throw DevToolsError(std::string("fork: ") + std::strerror(fork_error));
    }
}

DevToolsPipe::~DevToolsPipe()
{
    shut_down();
}

void DevToolsPipe::_write(const std::string& text)
{
    std::string frame = text;
    frame.push_back('\0');
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(to_browser_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw DevToolsError("the browser's pipe is closed");
        }
        done += static_cast<std::size_t>(n);
    }
}

bool DevToolsPipe::_read_some(std::chrono::milliseconds slice)
{
    if (closed_) {
        return false;
    }
    pollfd p{from_browser_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(slice.count())) <= 0) {
        return true;
    }
    std::array<char, 65536> chunk{};
    const ssize_t n = ::read(from_browser_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
        return true;
    }
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    if (buffer_.size() > MAX_BUFFERED) {
        throw DevToolsError("the browser sent a message beyond the test's limit");
    }
    _take_messages();
    return true;
}

void DevToolsPipe::_take_messages()
{
    std::size_t end = 0;
    while ((end = buffer_.find('\0')) != std::string::npos) {
        nlohmann::json message = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (message.is_discarded() || !message.is_object()) {
            continue;
        }
        if (message.contains("id")) {
            replies_.push_back(std::move(message));
        } else {
            events_.push_back(std::move(message));
            if (events_.size() > MAX_EVENTS) {
                events_.pop_front();
            }
        }
    }
}

nlohmann::json DevToolsPipe::call(const std::string& method, const nlohmann::json& params,
                                  const std::string& session_id, std::chrono::milliseconds timeout)
{
    const int id = ++next_id_;
    nlohmann::json command{{"id", id}, {"method", method}, {"params", params}};
    if (!session_id.empty()) {
        command["sessionId"] = session_id;
    }
    _write(command.dump());
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        for (auto it = replies_.begin(); it != replies_.end(); ++it) {
            if ((*it)["id"] != id) {
                continue;
            }
            nlohmann::json reply = std::move(*it);
            replies_.erase(it);
            if (reply.contains("error")) {
                throw DevToolsError(method + ": " + reply["error"].dump());
            }
            return reply.value("result", nlohmann::json::object());
        }
        if (idle_) {
            idle_();
        }
        if (!_read_some(IDLE_SLICE)) {
            throw DevToolsError(method + ": the browser went away");
        }
    }
    throw DevToolsError(method + ": no reply within " + std::to_string(timeout.count()) + " ms");
}

std::optional<nlohmann::json> DevToolsPipe::wait_event(const std::string& method,
                                                       const std::function<bool(const nlohmann::json&)>& match,
                                                       std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if ((*it).value("method", "") == method && match(*it)) {
                nlohmann::json event = std::move(*it);
                events_.erase(it);
                return event;
            }
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        if (idle_) {
            idle_();
        }
        if (!_read_some(IDLE_SLICE)) {
            return std::nullopt;
        }
    }
}

void DevToolsPipe::shut_down()
{
    if (pid_ <= 0) {
        return;
    }
    try {
        if (!closed_) {
            _write(nlohmann::json{{"id", ++next_id_}, {"method", "Browser.close"}}.dump());
        }
    } catch (const DevToolsError&) {
        // Already gone: the group is ended below all the same.
    }
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _kill_group();
    ::close(to_browser_);
    ::close(from_browser_);
    pid_ = -1;
}

void DevToolsPipe::_kill_group()
{
    // Renderers and helpers stay in the group after the browser has gone.
    kill_group(pid_);
}

fs::path find_chromium()
{
    if (const char* given = std::getenv("LARKSPAN_CHROMIUM"); given != nullptr && *given != '\0') {
        // Named but missing counts as missing: the tests say so instead of
        // failing to start it.
        return access(given, X_OK) == 0 ? fs::path(given) : fs::path();
    }
    // Debian's /usr/bin/chromium is a script that adds flags of its own
    // (an empty --load-extension among them); its binary takes ours as given.
    for (const char* known : {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"}) {
        if (access(known, X_OK) == 0) {
            return known;
        }
    }
    return find_on_path({"chromium", "chromium-browser", "google-chrome"});
}

} // namespace larkspan::test
