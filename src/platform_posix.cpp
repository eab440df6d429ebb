// SPDX-License-Identifier: MIT
//
// POSIX form of the system services in platform.h: Linux, macOS, the BSDs.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace plat {

// Only Linux can enlarge a pipe; elsewhere its size is not known either.
// An unprivileged user may be refused a large pipe when it already has many;
// then a smaller step may still be granted.  A pipe that is already larger
// is left as it is, and so is one that the system will not enlarge.
size_t growout(size_t most)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return 0;
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
    int now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (now <= 0)
        return 0;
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

void start(int &, char **&)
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
}

FILE *openrb(const char *name)
{
    // fopen has no way to say O_NOCTTY: without it a session leader that
    // opens a terminal takes it as its own, and its hang-up kills the run.
    int fd = open(name, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    // The file takes standard input's place, and stdin is its stream: the
    // program never reads its own standard input otherwise (that is the
    // file /dev/stdin), and the stream the C library has ready costs
    // nothing, where a new one from fdopen costs a start of the allocator
    // and a page of memory, a third of a small run's own start-up.
    if (fd != STDIN_FILENO) {
        int moved = dup2(fd, STDIN_FILENO);
        close(fd);
        if (moved < 0)
            return nullptr;
    }
    return stdin;
}

int handle(FILE *f)
{
    return fileno(f);
}

// The open file's status, asked of the system once: isdir and filelength
// are asked one after the other about the same file.  fstat fails on a
// descriptor just opened only on a fault of the system itself (EIO from a
// failing disk or network filesystem), which no file a test can make
// brings about; the file is then read as a stream, to its end.
static const struct stat *status(int handle)
{
    static struct stat st;
    static int asked = -1;
    if (asked != handle) {
        if (fstat(handle, &st) != 0)
            return nullptr;
        asked = handle;
    }
    return &st;
}

long long filelength(int handle)
{
    const struct stat *st = status(handle);
    if (!st)
        return -1;
    return S_ISREG(st->st_mode) ? static_cast<long long>(st->st_size) : 0;
}

int isdir(int handle)
{
    const struct stat *st = status(handle);
    return st && S_ISDIR(st->st_mode);
}

// A deadline is an interval timer: its signal breaks off a read that waits
// (its handler is installed without SA_RESTART).  A tick that finds data
// ready gives nothing up, so input that keeps coming keeps the large writes
// however long it takes, at the cost of one poll a tick.  A tick that lands
// between the check in rdblk and the read itself is caught by the next one:
// a read gives up at most two intervals late.
static volatile sig_atomic_t rang;

static void ring(int)
{
    rang = 1;
}

void deadline(int ms)
{
    static int ready;
    if (!ready) {
        // Only a run that reads a stream pays for this, and only once.
        struct sigaction sa = {};
        sa.sa_handler = ring;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        sigset_t alrm;
        sigemptyset(&alrm);
        sigaddset(&alrm, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alrm, nullptr);
        ready = 1;
    }
    timeval every = {ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    itimerval t = {every, every};
    setitimer(ITIMER_REAL, &t, nullptr);
    rang = 0;
}

// Besides the deadline's, a blocked call can fail with EINTR once the
// process is stopped and continued, though no handler of ours is involved:
// a socket with a send or receive timeout is one such case (see signal(7)).
// The call is then simply made again.
long rdblk(int handle, void *p, size_t n)
{
    for (;;) {
        if (rang) {
            rang = 0;
            pollfd in = {handle, POLLIN, 0};
            if (poll(&in, 1, 0) == 0)
                return LATE;
        }
        ssize_t got = read(handle, p, n);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

int wrout(const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t put = write(STDOUT_FILENO, s, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output left non-blocking by whoever shares it, or a socket
            // with a send timeout: wait for room rather than lose the rest
            // of the dump.
            pollfd room = {STDOUT_FILENO, POLLOUT, 0};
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

void quit(int status)
{
    _exit(status);
}

} // namespace plat
