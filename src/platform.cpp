// POSIX form of the system services in platform.h.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

long long filelength(int handle)
{
    struct stat st;
    if (fstat(handle, &st) != 0)
        return -1;
    return S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}

int isdir(int handle)
{
    struct stat st;
    return fstat(handle, &st) == 0 && S_ISDIR(st.st_mode);
}

long rdblk(int handle, void *p, size_t n)
{
    ssize_t got;
    do
        got = read(handle, p, n);
    while (got < 0 && errno == EINTR);
    return got;
}

int wrall(int handle, const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t put = write(handle, s, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output left non-blocking by whoever shares it: wait for
            // room rather than lose the rest of the dump.
            pollfd room = {handle, POLLOUT, 0};
            if (poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
            return -1;
        }
        if (put <= 0)
            return -1;
        s += put;
        n -= static_cast<size_t>(put);
    }
    return 0;
}

void pipeend()
{
    (void)signal(SIGPIPE, SIG_DFL);
}
