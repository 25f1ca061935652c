#pragma once
// What the benchmarks share around their runs: the median of the runs and
// (POSIX) an origin in a child process of its own, so that the measured
// process shares no CPU time or allocator with the server.
#include <algorithm>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#endif

namespace bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

#if defined(__unix__) || defined(__APPLE__)

struct ChildOrigin {
    pid_t pid = -1;
    int port = 0;
};

// For the child: tells the parent the port it bound.
inline void tell_port(int port_fd, int port)
{
    if (write(port_fd, &port, sizeof port) != sizeof port)
        _exit(1);
    close(port_fd);
}

// Runs `serve` in a child process; it calls tell_port and then serves until
// it is killed.
inline std::optional<ChildOrigin> fork_origin(const std::function<void(int port_fd)>& serve)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        serve(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    int port = 0;
    const bool told = read(fds[0], &port, sizeof port) == sizeof port;
    close(fds[0]);
    if (!told)
        return std::nullopt;
    return ChildOrigin{pid, port};
}

inline void stop_origin(const ChildOrigin& origin)
{
    kill(origin.pid, SIGTERM);
    waitpid(origin.pid, nullptr, 0);
}

#endif

} // namespace bench
