// SPDX-License-Identifier: MIT
//
// POSIX form of the system services in platform.h: Linux, macOS, the BSDs.
#include "platform.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#ifdef TAVLIK_SELF_RELRO
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#endif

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

#ifdef TAVLIK_SELF_RELRO
// A static binary whose C library's start-up protects nothing (musl's):
// the range that the linker set apart to be read-only once the program is
// relocated (-z relro: .init_array, .fini_array, .data.rel.ro) is made so
// here, as a dynamic loader, or glibc's static start-up, does it.  Only
// whole pages: the linker ends the range on one.  An executable that is not
// position-independent, with no PT_PHDR, lies where its headers say.
static void relro()
{
    const auto *ph = reinterpret_cast<const ElfW(Phdr) *>(getauxval(AT_PHDR));
    size_t n = getauxval(AT_PHNUM), page = getauxval(AT_PAGESZ);
    uintptr_t bias = 0;
    for (size_t i = 0; ph && i < n; i++)
        if (ph[i].p_type == PT_PHDR)
            bias = reinterpret_cast<uintptr_t>(ph) - ph[i].p_vaddr;
    for (size_t i = 0; ph && page && i < n; i++) {
        if (ph[i].p_type != PT_GNU_RELRO)
            continue;
        uintptr_t from = (bias + ph[i].p_vaddr) & ~(page - 1);
        uintptr_t to = (bias + ph[i].p_vaddr + ph[i].p_memsz) & ~(page - 1);
        if (to > from)
            (void)mprotect(reinterpret_cast<void *>(from), to - from, PROT_READ);
    }
}
#endif

void start(int &, char **&)
{
#ifdef TAVLIK_SELF_RELRO
    relro();
#endif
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

// fopen has no way to say O_NOCTTY: without it a session leader that opens
// a terminal takes it as its own, and its hang-up kills the run.
static int opennoctty(const char *name)
{
    return open(name, O_RDONLY | O_NOCTTY);
}

// Puts fd in standard input's place, whose stream, stdin, then stands for
// it: the program never reads its own standard input otherwise (that is
// the file /dev/stdin), and the stream the C library has ready costs
// nothing, where a new one from fdopen costs a start of the allocator and a
// page of memory, a third of a small run's own start-up.  The dump reads
// through the handle underneath, never through the stream.
static FILE *asstdin(int fd)
{
    if (fd != STDIN_FILENO) {
        int moved = dup2(fd, STDIN_FILENO);
        close(fd);
        if (moved < 0)
            return nullptr;
    }
    return stdin;
}

FILE *openrb(const char *name)
{
    int fd = opennoctty(name);
    return fd < 0 ? nullptr : asstdin(fd);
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

int isfile(int handle)
{
    const struct stat *st = status(handle);
    return st && S_ISREG(st->st_mode);
}

// A deadline is a timer of the process's own on the monotonic clock, whose
// signal, a real-time one that nothing else here uses, breaks off a read
// that waits (its handler is installed without SA_RESTART).  Not the
// interval timer and SIGALRM: those belong to whoever started the program
// (alarm 2; exec tavlik ...), and must end the run as they end cat's.
//
// When is a read late?  One that a tick breaks off, with nothing (EINTR) or
// with what it had by then (a device that fills each request, /dev/hwrng,
// returns its bytes so far), always is: it was waiting, whatever poll says,
// and such devices answer poll "ready" every time.  A tick that lands
// outside a read, and finds data ready, gives nothing up, so input that
// keeps coming keeps the large writes, at the cost of one poll a tick.  A
// tick that lands between the check in rdblk and the read itself is caught
// by the next one: a read gives up at most two intervals late.
//
// Where the system has no such timer (macOS), or will not make one, a read
// under a deadline first waits in poll for the time left, which needs no
// timer at all, though a device that always answers "ready" then keeps its
// lines until more come.
#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0 && defined(SIGRTMIN)
#define HAVE_TIMER 1
static timer_t timer;
#endif
enum { UNASKED, TICKS, POLLS };
static int mode = UNASKED;           // how deadlines are kept: TICKS or POLLS, once asked
static int interval;                 // the deadline's interval in ms; 0: none runs
static long long expiry;             // POLLS: when the lines' wait is over, in ns
static volatile sig_atomic_t ticked; // TICKS: a tick came since the last look

#ifdef HAVE_TIMER
static void on_tick(int)
{
    ticked = 1;
}
#endif

// The timer, made once, by the first deadline: only a run that reads a
// stream pays for it.
static int maketimer()
{
#ifdef HAVE_TIMER
    int sig = SIGRTMIN;
    struct sigaction sa = {};
    sa.sa_handler = on_tick;
    sigemptyset(&sa.sa_mask);
    sigevent ev = {};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    if (sigaction(sig, &sa, nullptr) == 0 && timer_create(CLOCK_MONOTONIC, &ev, &timer) == 0) {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, sig);
        sigprocmask(SIG_UNBLOCK, &s, nullptr);
        return TICKS;
    }
#endif
    return POLLS;
}

// The monotonic clock in nanoseconds: one count, so that no sum of seconds
// and nanoseconds can go wrong across a second's boundary.
static long long nanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The deadline kept as asked: the timer set, or the time of expiry taken.
static void keep(int ms)
{
    if (mode == UNASKED)
        mode = maketimer();
#ifdef HAVE_TIMER
    if (mode == TICKS) {
        timespec t = {ms / 1000, ms % 1000 * 1000000L};
        itimerspec it = {t, t};
        timer_settime(timer, 0, &it, nullptr);
    }
#endif
    if (mode == POLLS)
        expiry = nanoseconds() + ms * 1000000LL;
}

// A deadline starts with the first read under it, and only where that read
// may wait: a regular file's reads never do (a /proc or /sys file, which
// has no length up front, or an empty file), so such a run makes no timer.
static int pending; // a deadline was asked for, and no read has started it
static int running; // the timer or the expiry is set

void deadline(int ms)
{
    interval = ms;
    pending = ms > 0;
    if (ms == 0 && running) {
        keep(0);
        running = 0;
    }
    ticked = 0;
}

// POLLS: the milliseconds left until the deadline, rounded up, so that a
// wait never ends before it; 0 once it has passed.
static int timeleft()
{
    long long left = expiry - nanoseconds();
    return left > 0 ? static_cast<int>((left + 999999) / 1000000) : 0;
}

// Nonzero when a read of handle would not wait, or once it would not within
// ms milliseconds.
static int readable(int handle, int ms)
{
    pollfd in = {handle, POLLIN, 0};
    int r;
    while ((r = poll(&in, 1, ms)) < 0 && errno == EINTR) {
    }
    return r != 0;
}

// Besides the deadline's, a blocked call can fail with EINTR once the
// process is stopped and continued, though no handler of ours is involved:
// a socket with a send or receive timeout is one such case (see signal(7)).
// The call is then simply made again.
got rdblk(int handle, void *p, size_t n)
{
    if (pending) {
        pending = 0;
        if (!isfile(handle)) {
            keep(interval);
            running = 1;
        }
    }
    for (;;) {
        int polls = mode == POLLS && running;
        if ((ticked || polls) && !readable(handle, polls ? timeleft() : 0)) {
            ticked = 0;
            return {0, 1, 0};
        }
        ticked = 0;
        ssize_t r = read(handle, p, n);
        int tick = ticked; // one came while the read ran
        ticked = 0;
        if (r >= 0)
            return {static_cast<long>(r), r > 0 && tick, 0};
        if (errno != EINTR)
            return {-1, 0, errno == EINVAL};
        if (tick)
            return {0, 1, 0};
    }
}

// A pipe, a FIFO, a socket and a terminal return what they have; any
// other stream (a character device, a /proc file) is waited on in poll.
// A terminal is read, not polled: one that hangs up while the read waits
// fails it (EIO), where a read made after the hang-up finds only its end.
int waitin(int handle)
{
    static int returns = -1; // asked once: the run reads one stream
    if (returns < 0) {
        const struct stat *st = status(handle);
        returns = st && (S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode) || isatty(handle));
    }
    if (returns)
        return RETURNS;
    readable(handle, -1);
    return READY;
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

static int isutf8(const char *set, size_t n)
{
    return (n == 5 && strncasecmp(set, "UTF-8", 5) == 0) ||
           (n == 4 && strncasecmp(set, "utf8", 4) == 0);
}

// The locale's name: LC_ALL, else LC_CTYPE, else LANG, the first one set
// and not empty; nullptr for none, which is the C locale.
static const char *localename()
{
    static const char *const vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *v : vars) {
        const char *value = getenv(v);
        if (value && *value)
            return value;
    }
    return nullptr;
}

// One rule, whatever the C library: the character set that the locale's
// name spells out after a dot decides (en_US.UTF-8, C.utf8,
// de_DE.ISO-8859-15@euro), installed or not.  A name without one stands
// for what the C library finds for it: glibc refuses a name it has no files
// for, which leaves the C locale, and gives an installed one's character
// set (en_US: ISO-8859-1).  musl takes any name at all, a made-up one
// included, and calls each UTF-8: there, as "C" is, a name without a
// character set counts as 8-bit, which is what it stands for on the glibc
// systems that a static musl build also runs on.
int utf8()
{
    const char *name = localename();
    if (!name)
        return 0;
    if (const char *dot = strchr(name, '.'))
        return isutf8(dot + 1, strcspn(dot + 1, "@"));
    if (!setlocale(LC_CTYPE, ""))
        return 0;
    const char *set = nl_langinfo(CODESET);
    if (!set || !isutf8(set, strlen(set)))
        return 0;
    return !setlocale(LC_CTYPE, "tavlik_NO-SUCH-LOCALE");
}

} // namespace plat
