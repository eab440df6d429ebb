// SPDX-License-Identifier: MIT
//
// Preloaded into the program (LD_PRELOAD) by the end-to-end tests, to make
// what no input can make on demand: writes that take less than they are
// given, a file that grows between its open and its first read, a device
// that answers every poll "ready", a system that makes no timer, one that
// will not enlarge a pipe past a size, and a process that loses the CPU
// outside its reads.
//
//     TAVLIK_SHIM_MARK=PATH    created when the shim is loaded, so that a
//                              test can tell a build that takes no preload
//                              (a static one) from one that passed
//     TAVLIK_SHIM_WRITE=one    every write to standard output takes 1 byte
//     TAVLIK_SHIM_WRITE=most   the first write takes all but its last byte
//     TAVLIK_SHIM_GROW=N       N bytes are appended to the file read,
//                              before its first read
//     TAVLIK_SHIM_POLL=ready   a poll of standard input (the file read)
//                              says it is readable, without asking
//     TAVLIK_SHIM_READ=fill    a read of standard input returns only once
//                              it has filled the whole request, or the data
//                              ends, or a signal breaks it off, when it
//                              returns what it has, and fstat calls it a
//                              character device (as /dev/hwrng is)
//     TAVLIK_SHIM_READ=eperm   every read of standard input after the first
//                              fails with EPERM, as a FUSE file system's may
//     TAVLIK_SHIM_READ=once:E  the second read of standard input fails with
//                              errno E (EINVAL, EIO, ETIMEDOUT, EOVERFLOW,
//                              ECONNRESET or EPERM), once: as a record
//                              device turns down a read too small, and as
//                              a network or FUSE file's read fails
//     TAVLIK_SHIM_READ=endtick the first read of standard input that finds
//                              its end returns with a tick of the deadline
//                              just come, as when ^D is typed as the
//                              deadline passes
//     TAVLIK_SHIM_FSTAT=eio    fstat of standard input (the file read) fails
//                              with EIO, as on a failing disk or network
//                              file system
//     TAVLIK_SHIM_TIMER=none   timer_create fails, as where there is none
//     TAVLIK_SHIM_PIPE=N       a pipe is not enlarged past N bytes (EPERM)
//     TAVLIK_SHIM_STALL=MS     the program loses the CPU for MS ms, as when
//                              a busy machine gives it to another process,
//                              each time it has just started a deadline
//                              (timer_settime) or, where it makes no timer,
//                              as it asks the clock: between the start of
//                              a deadline and the read under it
//
// It acts only in the program itself: a wrapper that starts the program
// (a shell script that runs it under an emulator) takes the preload too.
// Both names of fcntl are replaced: without this, the header's own renaming
// would give the first the second's name.
#undef _FILE_OFFSET_BITS
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using io = ssize_t (*)(int, void *, size_t);
using wio = ssize_t (*)(int, const void *, size_t);
using pollf = int (*)(pollfd *, nfds_t, int);
using fcntlf = int (*)(int, int, ...);

bool mine;
int ticks; // the signal of the program's timer, once it has made one

const char *setting(const char *name)
{
    const char *v = mine ? getenv(name) : nullptr;
    return v ? v : "";
}

__attribute__((constructor)) void loaded()
{
    const char *self = program_invocation_short_name;
    mine = strncmp(self, "tavlik", 6) == 0;
    const char *mark = getenv("TAVLIK_SHIM_MARK");
    if (mine && mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
            close(fd);
    }
}

// F_SETPIPE_SZ past TAVLIK_SHIM_PIPE fails; everything else is passed on.
int setpipe(fcntlf next, int fd, int cmd, va_list ap)
{
    long arg = va_arg(ap, long);
    const char *cap = setting("TAVLIK_SHIM_PIPE");
#ifdef F_SETPIPE_SZ
    if (cmd == F_SETPIPE_SZ && *cap && arg > strtol(cap, nullptr, 10)) {
        errno = EPERM;
        return -1;
    }
#endif
    return next(fd, cmd, arg);
}

// Sleeps TAVLIK_SHIM_STALL ms, through the signals that come meanwhile,
// whose handlers run as they would in a process that waits for the CPU.
void stall()
{
    long ms = strtol(setting("TAVLIK_SHIM_STALL"), nullptr, 10);
    timespec t = {ms / 1000, ms % 1000 * 1000000L};
    int was = errno;
    while (ms > 0 && nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    errno = was;
}

} // namespace

extern "C" ssize_t write(int fd, const void *p, size_t n)
{
    static wio next = reinterpret_cast<wio>(dlsym(RTLD_NEXT, "write"));
    static int writes;
    if (fd == STDOUT_FILENO && n > 1) {
        const char *how = setting("TAVLIK_SHIM_WRITE");
        if (strcmp(how, "one") == 0)
            n = 1;
        else if (strcmp(how, "most") == 0 && writes++ == 0)
            n -= 1;
    }
    return next(fd, p, n);
}

extern "C" ssize_t read(int fd, void *p, size_t n)
{
    static io next = reinterpret_cast<io>(dlsym(RTLD_NEXT, "read"));
    static int reads;
    long grow = strtol(setting("TAVLIK_SHIM_GROW"), nullptr, 10);
    if (grow > 0 && reads++ == 0) {
        char path[64], name[4096];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ssize_t k = readlink(path, name, sizeof name - 1);
        if (k > 0) {
            name[k] = '\0';
            int out = open(name, O_WRONLY | O_APPEND);
            static wio put = reinterpret_cast<wio>(dlsym(RTLD_NEXT, "write"));
            for (long i = 0; out >= 0 && i < grow; i++)
                put(out, "+", 1);
            if (out >= 0)
                close(out);
        }
    }
    if (fd == STDIN_FILENO && strcmp(setting("TAVLIK_SHIM_READ"), "eperm") == 0) {
        static int first = 1;
        if (!first) {
            errno = EPERM;
            return -1;
        }
        first = 0;
    }
    const char *once = strchr(setting("TAVLIK_SHIM_READ"), ':');
    if (fd == STDIN_FILENO && once && strncmp(setting("TAVLIK_SHIM_READ"), "once:", 5) == 0) {
        static const struct {
            const char *name;
            int no;
        } errs[] = {{"EINVAL", EINVAL},       {"EIO", EIO},     {"ETIMEDOUT", ETIMEDOUT},
                    {"EOVERFLOW", EOVERFLOW}, {"EPERM", EPERM}, {"ECONNRESET", ECONNRESET}};
        static int reads;
        if (++reads == 2)
            for (const auto &e : errs)
                if (strcmp(once + 1, e.name) == 0) {
                    errno = e.no;
                    return -1;
                }
    }
    if (fd == STDIN_FILENO && strcmp(setting("TAVLIK_SHIM_READ"), "endtick") == 0) {
        static int once;
        ssize_t k = next(fd, p, n);
        if (k == 0 && ticks && !once++)
            raise(ticks); // its handler runs before the read returns, as a tick's would
        return k;
    }
    if (fd != STDIN_FILENO || strcmp(setting("TAVLIK_SHIM_READ"), "fill") != 0)
        return next(fd, p, n);
    size_t have = 0;
    while (have < n) {
        ssize_t k = next(fd, static_cast<char *>(p) + have, n - have);
        if (k <= 0) {
            if (have == 0)
                return k;
            break;
        }
        have += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(have);
}

extern "C" int poll(pollfd *fds, nfds_t n, int ms)
{
    static pollf next = reinterpret_cast<pollf>(dlsym(RTLD_NEXT, "poll"));
    if (n == 1 && fds[0].fd == STDIN_FILENO && strcmp(setting("TAVLIK_SHIM_POLL"), "ready") == 0) {
        fds[0].revents = POLLIN;
        return 1;
    }
    return next(fds, n, ms);
}

// Whether an fstat of fd fails here (TAVLIK_SHIM_FSTAT=eio), errno set.
static bool nostat(int fd)
{
    if (fd != STDIN_FILENO || strcmp(setting("TAVLIK_SHIM_FSTAT"), "eio") != 0)
        return false;
    errno = EIO;
    return true;
}

// The status fstat gives fd: a character device, of no length, where its
// reads fill (TAVLIK_SHIM_READ=fill).
template <class S> int restat(int fd, S *st, int r)
{
    if (r == 0 && fd == STDIN_FILENO && strcmp(setting("TAVLIK_SHIM_READ"), "fill") == 0) {
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;
        st->st_size = 0;
    }
    return r;
}

// Both names, as with fcntl.
extern "C" int fstat(int fd, struct stat *st) noexcept
{
    using fs = int (*)(int, struct stat *);
    static fs next = reinterpret_cast<fs>(dlsym(RTLD_NEXT, "fstat"));
    return nostat(fd) ? -1 : restat(fd, st, next(fd, st));
}

extern "C" int fstat64(int fd, struct stat64 *st) noexcept
{
    using fs = int (*)(int, struct stat64 *);
    static fs next = reinterpret_cast<fs>(dlsym(RTLD_NEXT, "fstat64"));
    return nostat(fd) ? -1 : restat(fd, st, next(fd, st));
}

extern "C" int timer_create(clockid_t clock, sigevent *ev, timer_t *t)
{
    using tc = int (*)(clockid_t, sigevent *, timer_t *);
    static tc next = reinterpret_cast<tc>(dlsym(RTLD_NEXT, "timer_create"));
    if (strcmp(setting("TAVLIK_SHIM_TIMER"), "none") == 0) {
        errno = EAGAIN;
        return -1;
    }
    int r = next(clock, ev, t);
    if (r == 0 && ev && ev->sigev_notify == SIGEV_SIGNAL)
        ticks = ev->sigev_signo;
    return r;
}

// The program loses the CPU as soon as it has started a deadline, before
// its read: so the deadline passes outside any read.  With a timer, after
// the start; with none, in each look at the clock, before it is read.
extern "C" int timer_settime(timer_t t, int flags, const itimerspec *v, itimerspec *old)
{
    using ts = int (*)(timer_t, int, const itimerspec *, itimerspec *);
    static ts next = reinterpret_cast<ts>(dlsym(RTLD_NEXT, "timer_settime"));
    int r = next(t, flags, v, old);
    if (r == 0 && v && (v->it_value.tv_sec != 0 || v->it_value.tv_nsec != 0))
        stall();
    return r;
}

extern "C" int clock_gettime(clockid_t id, timespec *now) noexcept
{
    using cg = int (*)(clockid_t, timespec *);
    static cg next = reinterpret_cast<cg>(dlsym(RTLD_NEXT, "clock_gettime"));
    stall();
    return next(id, now);
}

extern "C" int fcntl(int fd, int cmd, ...)
{
    static fcntlf next = reinterpret_cast<fcntlf>(dlsym(RTLD_NEXT, "fcntl"));
    va_list ap;
    va_start(ap, cmd);
    int r = setpipe(next, fd, cmd, ap);
    va_end(ap);
    return r;
}

extern "C" int fcntl64(int fd, int cmd, ...)
{
    static void *sym = dlsym(RTLD_NEXT, "fcntl64");
    static fcntlf next = reinterpret_cast<fcntlf>(sym ? sym : dlsym(RTLD_NEXT, "fcntl"));
    va_list ap;
    va_start(ap, cmd);
    int r = setpipe(next, fd, cmd, ap);
    va_end(ap);
    return r;
}
