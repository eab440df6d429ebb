// SPDX-License-Identifier: MIT
//
// POSIX form of the system services in platform.h: Linux, macOS, the BSDs.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

// Grows the pipe behind standard output towards most bytes (Linux only), as
// far as the system lets this user, and returns its size then; 0 when
// standard output is no pipe.  A pipe that is already larger is left as it
// is, and so is one that the system will not enlarge.
static size_t growpipe(size_t most)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return 0;
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
    int now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (now <= 0)
        return 0;
    // An unprivileged user may be refused a large pipe when it already has
    // many; then a smaller step may still be granted.
    for (size_t want = most; want > static_cast<size_t>(now); want /= 2)
        if (fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(want)) >= 0)
            break;
    now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    return now > 0 ? static_cast<size_t>(now) : 0;
#else
    (void)most;
    return 0;
#endif
}

size_t start(int &, char **&, size_t most)
{
    // A parent may have ignored or blocked the broken-pipe signal; a reader
    // that goes away still ends the run at once, as with any Unix filter.
    (void)signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    (void)sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    // Past a file-size limit a write fails with EFBIG like any other.
    (void)signal(SIGXFSZ, SIG_IGN);

    return growpipe(most);
}

FILE *openrb(const char *name)
{
    // fopen has no way to say O_NOCTTY: without it a session leader that
    // opens a terminal takes it as its own, and its hang-up kills the run.
    int fd = open(name, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

int handle(FILE *f)
{
    return fileno(f);
}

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

// No signal handler is ever installed, so neither call can be interrupted
// (EINTR) and there is nothing to retry.
long rdblk(int handle, void *p, size_t n)
{
    return static_cast<long>(read(handle, p, n));
}

int wrout(const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t put = write(STDOUT_FILENO, s, n);
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output left non-blocking by whoever shares it: wait for
            // room rather than lose the rest of the dump.
            pollfd room = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&room, 1, -1) >= 0)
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

void quit(int status)
{
    _exit(status);
}

} // namespace plat
