#include "support/proxy_process.h"

#include "support/local_proxy.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace larkspan::test {

namespace {

bool listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return connected;
}

// -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

} // namespace

bool ProxyProcess::installed(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t end = dirs.find(':');
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, end)) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    }
    return false;
}

std::unique_ptr<ProxyProcess> ProxyProcess::tinyproxy(const std::filesystem::path& dir, const std::string& user,
                                                      const std::string& password,
                                                      const std::vector<int>& connect_ports)
{
    return start([&](int port) {
        const std::filesystem::path config = dir / ("tinyproxy-" + std::to_string(port) + ".conf");
        std::string text =
            "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" + "LogLevel Critical\n";
        if (!user.empty()) {
            text += "BasicAuth " + user + " " + password + "\n";
        }
        for (const int allowed : connect_ports) {
            text += "ConnectPort " + std::to_string(allowed) + "\n";
        }
        write_file(config, text);
        return std::vector<std::string>{"tinyproxy", "-d", "-c", config.string()};
    });
}

std::unique_ptr<ProxyProcess> ProxyProcess::microsocks(const std::string& user, const std::string& password)
{
    return start([&](int port) {
        std::vector<std::string> arguments = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!user.empty()) {
            arguments.insert(arguments.end(), {"-u", user, "-P", password});
        }
        return arguments;
    });
}

std::unique_ptr<ProxyProcess> ProxyProcess::start(const std::function<std::vector<std::string>(int port)>& arguments)
{
    // The free port may be taken between the look and the start: another one then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = dead_local_port();
        const pid_t pid = spawn(arguments(port));
        if (pid < 0) {
            break;
        }
        std::unique_ptr<ProxyProcess> process(new ProxyProcess(pid, port));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < give_up) {
            if (listening(port)) {
                return process;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                process->pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    throw std::runtime_error("the proxy program did not start listening");
}

ProxyProcess::~ProxyProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

} // namespace larkspan::test
