/*
 * Flags open descriptors from 3 upward as close-on-exec, so that a program started by ChildProcess
 * does not receive them. It tries one kernel call, then a walk through /proc, then a plain loop
 * over descriptor numbers, moving on only when the previous way fails. It runs in the forked child
 * before exec, so it keeps to system calls and stack memory. Flagging instead of closing leaves
 * the descriptors usable until exec.
 */
#include "ffmpeg_manager/inherited_descriptors.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#endif

#include <cstdint>
#include <cstring>

namespace larkspan {

#ifndef _WIN32
namespace {

// 0, 1 and 2 are the standard streams, which the child must keep.
constexpr int FIRST_FD = 3;

// F_GETFD fails for a number that is not open, so callers may pass unused numbers.
void set_close_on_exec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

#ifdef __linux__
// The kernel's close_range (Linux 5.11) in one call.
bool close_range_on_exec()
{
#ifdef SYS_close_range
    constexpr unsigned CLOEXEC_FLAG = 1U << 2; // CLOSE_RANGE_CLOEXEC
    // A kernel without this call or flag returns an error, which sends the caller on to the /proc
    // walk.
    return syscall(SYS_close_range, static_cast<unsigned>(FIRST_FD), ~0U, CLOEXEC_FLAG) == 0;
#else
    return false;
#endif
}

// The open descriptors as /proc lists them, read with getdents64 (opendir
// allocates, which a forked child of a threaded program must not).
bool walk_proc_fds()
{
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long read = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (read <= 0)
            break;
        for (long at = 0; at < read;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            std::uint16_t length = 0;
            // The length sits at 8 + 8 = 16 and the name at 16 + 2 + 1 = 19.
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            int fd = 0;
            bool number = *name != '\0';
            // The name "12" gives 1, then 12; "." and ".." fail the digit test.
            for (const char* c = name; *c != '\0'; ++c) {
                number = number && *c >= '0' && *c <= '9';
                fd = fd * 10 + (*c - '0');
            }
            if (number && fd >= FIRST_FD && fd != dir)
                set_close_on_exec(fd);
            at += length;
        }
    }
    close(dir);
    return true;
}
#endif

} // namespace

void mark_descriptors_close_on_exec() noexcept
{
#ifdef __linux__
    if (close_range_on_exec() || walk_proc_fds())
        return;
#endif
    const long limit = sysconf(_SC_OPEN_MAX);
    // A limit of 1024 checks 3 to 1023. An unknown or very large limit is capped at 65536 to keep
    // the loop short.
    const int last = limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;
    for (int fd = FIRST_FD; fd < last; ++fd)
        set_close_on_exec(fd);
}
#else
void mark_descriptors_close_on_exec() noexcept
{
}
#endif

} // namespace larkspan
