#include "browser/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& t : texts) {
        result.push_back(t.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

pid_t spawn_in_group(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     const fs::path& log_file, const std::vector<int>& passed)
{
    std::vector<std::string> arg_texts = args;
    std::vector<std::string> env_texts = environment;
    std::vector<char*> argv = pointers_to(arg_texts);
    std::vector<char*> envp = pointers_to(env_texts);
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(null_in, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        for (std::size_t i = 0; i < passed.size(); ++i) {
            dup2(passed[i], static_cast<int>(3 + i));
        }
        close_range(static_cast<unsigned>(3 + passed.size()), ~0u, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    const int fork_error = errno;
    for (int fd : {log, null_in}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid < 0) {
        errno = fork_error;
        return -1;
    }
    // Both sides set the group, so that it exists whichever runs first.
    setpgid(pid, pid);
    return pid;
}

void kill_group(pid_t leader)
{
    ::kill(-leader, SIGKILL);
    int status = 0;
    waitpid(leader, &status, 0);
}

fs::path find_on_path(std::initializer_list<const char*> names)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (const char* name : names) {
        std::size_t start = 0;
        while (start <= dirs.size()) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            start = end + 1;
        }
    }
    return {};
}

std::string last_lines_of(const fs::path& log_file, const std::string& noise)
{
    std::ifstream in(log_file);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        if (noise.empty() || line.find(noise) == std::string::npos) {
            lines.push_back(line);
        }
    }
    std::ostringstream out;
    for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
        out << lines[i] << '\n';
    }
    return out.str();
}

} // namespace larkspan::test
