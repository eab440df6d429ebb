// SPDX-License-Identifier: MIT
//
// The harness of the end-to-end tests (proc.h): it runs the built program
// as a user would, in a fresh process, with what a parent may leave it
// (signals ignored or blocked, a socket or a sealed file for its output, a
// timer running, a session of its own, a terminal, an environment), and
// hands the test its output, its status and, from Linux's /proc, its read
// and write calls, its wake-ups and its CPU time.  A Windows build runs
// under wine instead, its output through files.  A test uses run() or
// shell() for a whole run, spawn() with readsome() and finish() for one it
// reads at its own pace, and count() while it waits.
#include "proc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#include <sys/personality.h>
#endif

static const char *wine_exe = getenv("TAVLIK_WINE");
// The command that runs a Windows program: wine, unless $TAVLIK_WINE_LOADER
// names another (a script that runs an ARM64 wine under its emulator).
static const char *wine_loader =
    getenv("TAVLIK_WINE_LOADER") ? getenv("TAVLIK_WINE_LOADER") : "wine";

const char *tavlik()
{
    static const char *bin = wine_exe               ? wine_exe
                             : getenv("TAVLIK_BIN") ? getenv("TAVLIK_BIN")
                                                    : TAVLIK_BIN;
    return bin;
}

bool windows()
{
    return wine_exe != nullptr;
}

std::string nl(const std::string &text)
{
    if (!windows())
        return text;
    std::string out;
    for (char c : text)
        out += c == '\n' ? "\r\n" : std::string(1, c);
    return out;
}

// Both ends of a pipe or socket pair closed on exec: pipe2 and SOCK_CLOEXEC
// are not everywhere (macOS).
static int cloexec(int p[2])
{
    fcntl(p[0], F_SETFD, FD_CLOEXEC);
    fcntl(p[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

static int cloexec_pipe(int p[2])
{
    return pipe(p) != 0 ? -1 : cloexec(p);
}

static int decode(int ws)
{
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// Starts the program (or, with a script, sh -c script with the program's
// path as $0) with args, its standard input in (or /dev/null when in is -1).
static std::string script;

static int start(const std::vector<std::string> &args, int in, int out, int err, launch h = {})
{
    int pid = fork();
    if (pid != 0)
        return pid;
    std::vector<char *> argv;
    if (!script.empty()) {
        argv.push_back(const_cast<char *>("/bin/sh"));
        argv.push_back(const_cast<char *>("-c"));
        argv.push_back(const_cast<char *>(script.c_str()));
    }
    if (windows()) {
        // Its names and files in UTF-8 need a UTF-8 locale.
        argv.push_back(const_cast<char *>(wine_loader));
        setenv("WINEDEBUG", "-all", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
#ifdef __linux__
        // Debian's wine64 8.0 has no preloader to reserve its address
        // ranges first: about one start in 7,700, the randomly placed heap
        // covers the shared user data page at 0x7ffe0000, and wine ends
        // with status 1 within milliseconds, before the program starts
        // (WINEDEBUG=err+all says "failed to map the shared user data:
        // c0000018"); occupying that page on purpose fails every start.
        // Unrandomized, the heap never lands there.  CI runs wine so too.
        personality(ADDR_NO_RANDOMIZE);
#endif
    }
    for (const auto &t : h.through)
        argv.push_back(const_cast<char *>(t.c_str()));
    argv.push_back(const_cast<char *>(tavlik()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (in < 0 && (in = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0)
        _exit(127);
    // Run with a standard stream closed, this process hands out 0, 1 or 2
    // for its own files; moved above 2 first, no dup2 below overwrites one.
    for (int *fd : {&in, &out, &err})
        if (*fd <= 2)
            *fd = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGPIPE, h.sigpipe == launch::ignored ? SIG_IGN : SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(h.sigpipe == launch::blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
    if (h.session)
        setsid();
    sigset_t held;
    sigemptyset(&held);
    if (h.masked == launch::everything)
        sigfillset(&held);
    if (h.masked == launch::sigalrm)
        sigaddset(&held, SIGALRM);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    if (h.alarm_ms) {
        itimerval t = {{0, 0}, {h.alarm_ms / 1000, h.alarm_ms % 1000 * 1000}};
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    // Names are echoed by the locale's character set.
    setenv("LC_ALL", "C.UTF-8", 1);
    for (const auto &e : h.env)
        setenv(e.first.c_str(), e.second.c_str(), 1);
    for (const auto &name : h.unset)
        unsetenv(name.c_str());
    execvp(argv[0], argv.data());
    _exit(127);
}

// Everything left to read on fd, which is then closed.
static std::string drain(int fd)
{
    std::string s;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

result run(const std::vector<std::string> &args, const std::string *input)
{
    if (windows()) {
        if (input || !script.empty())
            abort(); // a test that cannot run there should have skipped
        child c = spawn(args);
        return finish(c);
    }
    int o[2], e[2], i[2] = {-1, -1};
    if (cloexec_pipe(o) || cloexec_pipe(e) || (input && cloexec_pipe(i)))
        abort();
    int pid = start(args, i[0], o[1], e[1]);
    if (input)
        close(i[0]);
    close(o[1]);
    close(e[1]);
    result r;
    size_t fed = 0;
    if (input && input->empty()) {
        close(i[1]);
        i[1] = -1;
    }
    // Feed and drain at once, so that neither side waits on a full pipe.
    bool open_o = true, open_e = true;
    while (open_o || open_e) {
        pollfd p[3] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}, {i[1], POLLOUT, 0}};
        int np = (input && i[1] >= 0) ? 3 : 2;
        if (!open_o)
            p[0].fd = -1;
        if (!open_e)
            p[1].fd = -1;
        if (poll(p, np, -1) < 0 && errno != EINTR)
            abort();
        char buf[1 << 16];
        for (int k = 0; k < 2; k++) {
            if (p[k].fd < 0 || !(p[k].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(p[k].fd, buf, sizeof buf);
            if (n > 0)
                (k ? r.err : r.out).append(buf, static_cast<size_t>(n));
            else
                (k ? open_e : open_o) = false;
        }
        if (np == 3 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            size_t k = input->size() - fed < 4096 ? input->size() - fed : 4096;
            ssize_t n = write(i[1], input->data() + fed, k);
            if (n > 0)
                fed += static_cast<size_t>(n);
            if (n <= 0 || fed == input->size()) {
                close(i[1]);
                i[1] = -1;
            }
        }
    }
    close(o[0]);
    close(e[0]);
    int ws;
    waitpid(pid, &ws, 0);
    r.status = decode(ws);
    return r;
}

result run_on_terminal(const std::vector<std::string> &args)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        abort();
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize wide = {};
    wide.ws_row = 25;
    wide.ws_col = 200; // no line of a short run is wrapped
    if (slave < 0 || ioctl(slave, TIOCSWINSZ, &wide) != 0)
        abort();
    int pid = start(args, -1, slave, slave);
    close(slave);
    // Read until the program has ended and the terminal is empty: a wine
    // server that this run started holds the terminal open after it.
    result r;
    int ws = 0;
    bool ended = false;
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, ended ? 0 : 100) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                r.out.append(buf, static_cast<size_t>(n));
                continue;
            }
            break; // EIO: no one holds the terminal any more
        }
        if (ended)
            break;
        ended = waitpid(pid, &ws, WNOHANG) == pid;
    }
    if (!ended)
        waitpid(pid, &ws, 0);
    close(master);
    r.status = decode(ws);
    return r;
}

result shell(const std::string &cmd, const std::vector<std::string> &args)
{
    script = cmd;
    result r = run(args);
    script.clear();
    return r;
}

// Wine's server keeps open the pipes of the process that started it, so the
// Windows build writes into files, read here through descriptors of their
// own, at their own offsets.
static child spawn_wine(const std::vector<std::string> &args)
{
    std::string out = scratch() + "/wine.out", err = scratch() + "/wine.err";
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (o < 0 || e < 0)
        abort();
    child c;
    c.file = true;
    c.pid = start(args, -1, o, e);
    c.out = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    c.err = open(err.c_str(), O_RDONLY | O_CLOEXEC);
    close(o);
    close(e);
    return c;
}

// A program that ends before it has read all that a test sends it fails
// that test, whose write then fails with EPIPE, rather than the whole run:
// the tests ignore the broken-pipe signal, which each child is given back
// as its launch says.
static const bool pipes_fail = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

child spawn(const std::vector<std::string> &args, launch h)
{
    (void)pipes_fail;
    if (windows())
        return spawn_wine(args);
    int o[2], e[2];
    if (h.socket) {
        timeval limit = {5, 0};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, o) != 0 ||
            setsockopt(o[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
            abort();
        cloexec(o);
    } else if (h.packets) {
        int room = 1 << 20; // a packet must fit whole
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, o) != 0 ||
            setsockopt(o[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room) != 0)
            abort();
        cloexec(o);
    } else if (h.sealed) {
#ifdef __linux__
        o[0] = -1;
        o[1] = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
        if (o[1] < 0 || fcntl(o[1], F_ADD_SEALS, F_SEAL_WRITE) != 0)
            abort();
#else
        abort(); // a test that cannot run here should have skipped
#endif
    } else if (!h.into.empty()) {
        o[0] = -1;
        o[1] = open(h.into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o[1] < 0)
            abort();
    } else if (cloexec_pipe(o)) {
        abort();
    }
#ifdef F_SETPIPE_SZ
    if (h.pipe_size)
        (void)fcntl(o[1], F_SETPIPE_SZ, h.pipe_size);
#endif
    if (cloexec_pipe(e))
        abort();
    if (h.nonblocking)
        fcntl(o[1], F_SETFL, fcntl(o[1], F_GETFL) | O_NONBLOCK);
    child c;
    c.pid = start(args, -1, o[1], e[1], h);
    close(o[1]);
    close(e[1]);
    c.out = o[0];
    c.err = e[0];
    return c;
}

std::string readsome(child &c, size_t n, int ms)
{
    std::string s;
    char buf[1 << 16];
    timeval until, now;
    gettimeofday(&until, nullptr);
    until.tv_sec += ms / 1000;
    until.tv_usec += ms % 1000 * 1000;
    while (s.size() < n) {
        if (ms >= 0) {
            gettimeofday(&now, nullptr);
            long left = (until.tv_sec - now.tv_sec) * 1000 + (until.tv_usec - now.tv_usec) / 1000;
            pollfd p = {c.out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
        }
        size_t want = n - s.size() < sizeof buf ? n - s.size() : sizeof buf;
        ssize_t got = read(c.out, buf, want);
        if (got == 0 && c.file && ms >= 0) {
            usleep(5000); // a file has no end until the program's
            continue;
        }
        if (got <= 0)
            break;
        s.append(buf, static_cast<size_t>(got));
    }
    return s;
}

result finish(child &c)
{
    result r;
    int ws;
    if (c.file)
        waitpid(c.pid, &ws, 0);
    if (c.out >= 0)
        r.out = drain(c.out);
    r.err = drain(c.err);
    if (!c.file)
        waitpid(c.pid, &ws, 0);
    r.status = decode(ws);
    return r;
}

std::string scratch()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tavlik-test-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
        static std::string rm = "rm -rf '" + dir + "'";
        atexit([] {
            if (std::system(rm.c_str()) != 0)
                std::fputs("could not remove the scratch folder\n", stderr);
        });
    }
    return dir;
}

std::string fixture(const std::string &name, const std::string &content)
{
    std::string path = scratch() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
        std::fclose(f) != 0)
        abort();
    return path;
}

// A count that the system keeps of the running process pid: a key of
// /proc/PID/io, or the number after a key of /proc/PID/status; -1 where it
// does not tell.
static long long counted(int pid, const std::string &file, const std::string &key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
}

long long writes(child &c)
{
    siginfo_t info;
    if (c.file || waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT) != 0)
        return -1;
    return counted(c.pid, "io", "syscw:");
}

bool ended(const child &c)
{
    siginfo_t info = {};
    return !c.file &&
           waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == c.pid;
}

costs count(const child &c)
{
    costs k;
    if (!c.file) {
        k.reads = counted(c.pid, "io", "syscr:");
        k.wakes = counted(c.pid, "status", "voluntary_ctxt_switches:");
        // /proc/PID/stat: the times are the 12th and 13th fields after the
        // name, which is in parentheses and may hold spaces.
        std::ifstream f("/proc/" + std::to_string(c.pid) + "/stat");
        std::string line;
        std::getline(f, line);
        size_t close = line.rfind(')');
        if (close != std::string::npos) {
            std::istringstream rest(line.substr(close + 1));
            std::string skip;
            long long user = -1, sys = -1;
            for (int i = 0; i < 11; i++)
                rest >> skip;
            if (rest >> user >> sys)
                k.cpu = (user + sys) * 1000 / sysconf(_SC_CLK_TCK);
        }
    }
    return k;
}
