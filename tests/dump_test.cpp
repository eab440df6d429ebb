// SPDX-License-Identifier: MIT
//
// End-to-end tests: the built program run on fixtures, its output held byte
// for byte against the reference model.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "model.h"
#include "proc.h"

namespace {

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void expect_dump(const result &r, const std::string &data)
{
    std::string want = nl(model::lines(data) + model::done);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == want) << "output differs from the model; got " << r.out.size()
                               << " bytes, expected " << want.size();
}

// For what a Windows build has not got, or does otherwise: pipes and FIFOs
// by name, /proc, signals, terminals, the shell's redirections.
#define POSIX_ONLY(why)                                                                            \
    if (windows())                                                                                 \
    GTEST_SKIP() << "not on Windows: " why

// For what not every POSIX system has.
#define NEEDS(path)                                                                                \
    if (access(path, F_OK) != 0)                                                                   \
    GTEST_SKIP() << "this system has no " path

// Adds tests/shim.cpp to the program's preloads with the given settings;
// returns the file that the shim makes once loaded, or "" where it cannot
// be (not Linux, a Windows build).  A test that finds no such file after
// the run has run a static build, and should skip.
std::string preload(launch &h, std::vector<std::pair<std::string, std::string>> set)
{
#ifdef TAVLIK_SHIM
    if (windows())
        return "";
    std::string mark = scratch() + "/shim-loaded";
    unlink(mark.c_str());
    for (auto &e : set)
        h.env.push_back(std::move(e));
    h.env.emplace_back("LD_PRELOAD", TAVLIK_SHIM);
    h.env.emplace_back("TAVLIK_SHIM_MARK", mark);
    // AddressSanitizer, when built in, wants its runtime before any preload.
    const char *asan = getenv("ASAN_OPTIONS");
    h.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    return mark;
#else
    (void)h;
    (void)set;
    return "";
#endif
}

bool loaded(const std::string &mark)
{
    return !mark.empty() && access(mark.c_str(), F_OK) == 0;
}

// Runs the program on args with the shim preloaded and the given settings;
// false when the shim did not load, and the test should skip.
bool run_shimmed(const std::vector<std::string> &args,
                 std::vector<std::pair<std::string, std::string>> set, result &r)
{
    launch h;
    std::string mark = preload(h, std::move(set));
    if (mark.empty())
        return false;
    child c = spawn(args, h);
    r = finish(c);
    return loaded(mark);
}

#define NO_SHIM_SKIP GTEST_SKIP() << "the program takes no preloaded library (a static build)"

// ---- The command line ----------------------------------------------------

TEST(Usage, WrongArgumentCountGivesBannerAndUsageOnly)
{
    std::string file = fixture("readable", "abc");
    const std::vector<std::vector<std::string>> cases = {{}, {file, file}, {file, "x", "y"}};
    for (const auto &args : cases) {
        result r = run(args);
        EXPECT_EQ(r.out, nl(model::usage)) << args.size() << " arguments";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 255);
    }
}

TEST(Open, FailureNamesTheArgumentUnchanged)
{
    std::string dir = scratch() + "/a folder";
    mkdir(dir.c_str(), 0755);
    const std::vector<std::string> names = {
        "no-such-file", scratch() + "/Missing/MiXeD Case.TXT", "--help", "", dir, scratch()};
    for (const auto &name : names) {
        result r = run({name});
        EXPECT_EQ(r.out, nl(model::cant_open(name) + model::done)) << name;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

// A message longer than the output buffer (a name near the system's limit
// for one argument, 128 KiB) goes out in pieces, and the run ends; a
// character that meets the buffer's end goes out whole.
TEST(Open, MessageLongerThanTheOutputBuffer)
{
    POSIX_ONLY("arguments of 128 KiB");
    std::string euros = "a";
    for (int i = 0; i < 43689; i++)
        euros += "\xe2\x82\xac"; // the euro sign, across the buffer's end
    for (const auto &name : {std::string(131060, 'x'), euros}) {
        child c = spawn({name});
        std::string want = nl(model::cant_open(name) + model::done);
        std::string got = readsome(c, want.size() + 1, 10000);
        EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
        kill(c.pid, SIGKILL);
        finish(c);
    }
}

TEST(Dump, EmptyFileGivesTheClosingMessageAlone)
{
    result r = run({fixture("empty", "")});
    EXPECT_EQ(r.out, nl(model::done));
    EXPECT_EQ(r.status, 0);
}

TEST(Dump, OptionsAreFileNames)
{
    POSIX_ONLY("the tests' working folder");
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    fixture("--help", "help me");
    ASSERT_EQ(chdir(scratch().c_str()), 0);
    result r = run({"--help"});
    ASSERT_EQ(chdir(here), 0);
    expect_dump(r, "help me");
}

// ---- The line layout -----------------------------------------------------

// With standard input closed, the file opens as descriptor 0.
TEST(Dump, StandardInputClosed)
{
    POSIX_ONLY("the shell's redirections");
    std::string data = random_bytes(1000, 21);
    expect_dump(shell("exec 0<&-; exec \"$0\" \"$1\"", {fixture("stdin-closed", data)}), data);
}

// Written out by hand from the layout, so that the model is checked too.
TEST(Layout, LiteralLines)
{
    std::string one = "     0/00000 41 " + std::string(45, ' ') + "  A\n";
    EXPECT_EQ(model::lines("A"), one);
    EXPECT_EQ(run({fixture("one", "A")}).out, nl(one + model::done));

    std::string data = random_bytes(32, 1) + std::string("AB\0\x7F~", 5);
    std::string last = "    32/00020 41 42 00 7F 7E " + std::string(33, ' ') + "  AB..~\n";
    std::string out = run({fixture("thirtyseven", data)}).out, tail = nl(last + model::done);
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.size(), 2 * (13 + 48 + 2 + 16 + nl("\n").size()) + tail.size());

    std::string first = "     0/00000 ";
    for (int i = 0; i < 16; i++)
        first += "20 ";
    first += "  " + std::string(16, ' ') + "\n";
    std::string second = "    16/00010 7E " + std::string(45, ' ') + "  ~\n";
    out = run({fixture("seventeen", std::string(16, ' ') + "~")}).out;
    EXPECT_EQ(out, nl(first + second + model::done));
}

TEST(Layout, LengthsAroundLineAndBlockBoundaries)
{
    const size_t lengths[] = {1,     2,     15,    16,    17,    31,    32,    33,    47,
                              48,    49,    255,   256,   257,   4095,  4096,  4097,  65519,
                              65520, 65535, 65536, 65537, 65551, 65552, 65553, 131079};
    for (size_t n : lengths) {
        std::string data = random_bytes(n, static_cast<unsigned>(n));
        result r = run({fixture("len", data)});
        SCOPED_TRACE("length " + std::to_string(n));
        expect_dump(r, data);
    }
}

TEST(Layout, AllByteValues)
{
    std::string up, down;
    for (int b = 0; b < 256; b++) {
        up += static_cast<char>(b);
        down += static_cast<char>(255 - b);
    }
    std::string data = up + down + up.substr(7) + down.substr(3);
    std::string out = run({fixture("bytes", data)}).out;
    EXPECT_EQ(out, nl(model::lines(data) + model::done));
    // No control character, NUL or high byte ever reaches the text column.
    for (char c : out)
        EXPECT_TRUE(c == '\n' || (c == '\r' && windows()) || (c >= 0x20 && c <= 0x7E))
            << static_cast<int>(c);
}

// ---- Streams with no length up front -------------------------------------

TEST(Streams, PipeIsReadToItsEnd)
{
    POSIX_ONLY("/dev/stdin");
    for (size_t n : {size_t{0}, size_t{5}, size_t{4096}, size_t{1 << 20} + 3}) {
        std::string data = random_bytes(n, 7);
        result r = run({"/dev/stdin"}, &data);
        SCOPED_TRACE("length " + std::to_string(n));
        expect_dump(r, data);
    }
}

TEST(Streams, FifoFedInDribbles)
{
    POSIX_ONLY("FIFOs");
    std::string path = scratch() + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string data = random_bytes(5000, 8);
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY);
        // Odd pieces, so that chunks straddle the reads.
        for (size_t at = 0, k = 1; at < data.size(); at += k, k = k * 7 % 61 + 1) {
            size_t n = std::min(k, data.size() - at);
            if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n))
                break;
            if (at % 10 == 0)
                usleep(200);
        }
        close(fd);
    });
    result r = run({path});
    writer.join();
    expect_dump(r, data);
}

// A pause, and then a burst of more than the read block at once into a
// large FIFO: no read takes more than the block holds, whatever the first
// piece left in it.
TEST(Streams, PauseThenBurst)
{
    POSIX_ONLY("FIFOs");
    std::string path = scratch() + "/burst";
    for (size_t first : {size_t{100}, size_t{47}}) {
        SCOPED_TRACE(std::to_string(first) + " bytes first");
        unlink(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::string data = random_bytes((1 << 20) - 4096 + first, 22);
        child c = spawn({path});
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
#ifdef F_SETPIPE_SZ
        (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
        ASSERT_EQ(write(fd, data.data(), first), static_cast<ssize_t>(first));
        usleep(50 * 1000); // the program waits, and writes out its lines
        const char *p = data.data() + first;
        for (size_t left = data.size() - first; left > 0;) {
            ssize_t n = write(fd, p, left);
            ASSERT_GT(n, 0);
            p += n;
            left -= static_cast<size_t>(n);
        }
        close(fd);
        expect_dump(finish(c), data);
    }
}

// A FIFO whose writer sends some bytes and then waits, twice, under each of
// the settings below: what the program is started with, and, through the
// shim, the devices and systems it meets.
struct live {
    const char *name;
    launch h;
    std::vector<std::pair<std::string, std::string>> shim;
    bool alarm = false; // SIGALRM sent at each pause, which the parent blocked
    // Reads and wake-ups a pause of 300 ms may cost: one, and a few, where
    // a read returns what it has; one each 10 ms where a read holds its
    // bytes until it is broken off.
    int reads = 1, wakes = 10;
};

void PrintTo(const live &k, std::ostream *os)
{
    *os << k.name;
}

std::vector<live> live_settings()
{
    launch alrm, all;
    alrm.masked = launch::sigalrm;
    all.masked = launch::everything;
    return {
        {"as it is", {}, {}},
        {"SIGALRM blocked by the parent, and sent", alrm, {}, true},
        {"every signal blocked by the parent", all, {}},
        // As /dev/hwrng's and many FUSE files' do.
        {"a poll that always says ready", {}, {{"TAVLIK_SHIM_POLL", "ready"}}},
        // As /dev/hwrng's does: its reads fill the whole request.
        {"a device that fills each read",
         {},
         {{"TAVLIK_SHIM_POLL", "ready"}, {"TAVLIK_SHIM_READ", "fill"}},
         false,
         32,
         40},
        {"no timer to be had", {}, {{"TAVLIK_SHIM_TIMER", "none"}}},
    };
}

class Live : public testing::TestWithParam<live> {
  protected:
    // Runs the program on a FIFO fed n bytes, then a pause, twice, and calls
    // at_pause(c, sent) at each; returns the output after the last pause
    // and the status.  Skips where the setting needs the shim and it did
    // not load, or needs what a Windows build lacks.
    template <class F> result feed(size_t n, const std::string &data, F at_pause)
    {
        const live &k = GetParam();
        if (windows() && (k.h.masked != launch::unmasked || !k.shim.empty()))
            return {"", "", -2}; // no signals, no preloads
        std::string path = scratch() + "/live";
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo failed";
            return {"", "", -1};
        }
        launch h = k.h;
        std::string mark = k.shim.empty() ? "" : preload(h, k.shim);
        child c = spawn({path}, h);
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) {
            ADD_FAILURE() << "open failed";
            return {"", "", -1};
        }
        for (size_t sent = n; sent <= data.size(); sent += n) {
            if (write(fd, data.data() + sent - n, n) != static_cast<ssize_t>(n)) {
                ADD_FAILURE() << "write failed";
                return {"", "", -1};
            }
            at_pause(c, sent);
            if (k.alarm)
                kill(c.pid, SIGALRM);
        }
        close(fd);
        result r = finish(c);
        if (!k.shim.empty() && !loaded(mark))
            r.status = -3;
        return r;
    }
};

#define LIVE_SKIPS(r)                                                                              \
    if ((r).status == -2)                                                                          \
        GTEST_SKIP() << "not on Windows: signals and preloads";                                    \
    if ((r).status == -3)                                                                          \
    NO_SHIM_SKIP

// At each pause the whole lines reach the reader, soon (they wait 10 ms for
// more input; the bound leaves room for a loaded machine, and for wine's
// start-up), and the rest of the last line only at the end.
TEST_P(Live, WholeLinesAtEachPause)
{
    for (size_t n : {size_t{100}, size_t{16}}) {
        SCOPED_TRACE(std::to_string(n) + " bytes at a time");
        std::string data = random_bytes(2 * n, 16), shown;
        result r = feed(n, data, [&](child &c, size_t sent) {
            std::string early = nl(model::lines(data.substr(0, sent / 16 * 16)));
            std::string got = readsome(c, early.size() - shown.size(), windows() ? 3000 : 500);
            got += readsome(c, 1, 50);
            EXPECT_EQ(shown + got, early)
                << "the whole lines, and nothing more, at pause " << sent / n;
            shown += got;
        });
        LIVE_SKIPS(r);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(shown + r.out == nl(model::lines(data) + model::done));
    }
}

// A pause costs the program no reads and almost no wake-ups: it waits.
TEST_P(Live, PauseCostsNoReadsOrWakeUps)
{
    const live &k = GetParam();
    std::string data = random_bytes(200, 17);
    bool told = true;
    size_t shown = 0;
    result r = feed(100, data, [&](child &c, size_t sent) {
        size_t early = nl(model::lines(data.substr(0, sent / 16 * 16))).size();
        shown += readsome(c, early - shown, windows() ? 3000 : 1000).size();
        costs before = count(c);
        usleep(300 * 1000);
        costs after = count(c);
        if (before.reads < 0 || after.reads < 0) {
            told = false;
            return;
        }
        EXPECT_LE(after.reads - before.reads, k.reads) << "reads in a pause of 300 ms";
        EXPECT_LE(after.wakes - before.wakes, k.wakes) << "wake-ups in a pause of 300 ms";
        EXPECT_LE(after.cpu - before.cpu, 50) << "ms of CPU in a pause of 300 ms";
    });
    LIVE_SKIPS(r);
    EXPECT_EQ(r.status, 0);
    if (!told)
        GTEST_SKIP() << "this system does not count a process's reads and wake-ups";
}

INSTANTIATE_TEST_SUITE_P(Streams, Live, testing::ValuesIn(live_settings()),
                         [](const testing::TestParamInfo<live> &i) {
                             std::string s;
                             for (const char *p = i.param.name; *p; p++)
                                 s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

// A tick of the deadline that comes while the program makes lines, not
// while it reads, as when a busy machine gives the CPU to another process
// there: the next read finds it, and as nothing more has come, the lines
// made go out at once and the program waits, without a CPU's worth of
// polls.  First a line and a pause, whose read the deadline breaks off;
// then more than one read's worth at once: the second read, which finds
// its bytes already there, runs under the deadline, and the shim stalls
// the program at line 4375 (offset 70000, where it prints its offsets'
// template) for longer than the deadline.
TEST(Streams, TickWhileMakingLinesIsSeenAtTheNextRead)
{
    POSIX_ONLY("FIFOs and preloads");
    std::string path = scratch() + "/stalled";
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Open for both, so that the first bytes wait in the FIFO for the
    // program, and large enough to take the second ones in one write.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
#ifdef F_SETPIPE_SZ
    (void)fcntl(fd, F_SETPIPE_SZ, 256 << 10);
#endif
    std::string data = random_bytes(17 + 75000, 23);
    ASSERT_EQ(write(fd, data.data(), 17), 17);
    launch h;
    std::string mark = preload(h, {{"TAVLIK_SHIM_STALL", "15"}});
    if (mark.empty())
        NO_SHIM_SKIP;
    child c = spawn({path}, h);
    std::string got = readsome(c, nl(model::lines(data.substr(0, 16))).size(), 1000);
    ASSERT_EQ(write(fd, data.data() + 17, 75000), 75000);
    std::string early = nl(model::lines(data.substr(0, 75008)));
    got += readsome(c, early.size() - got.size(), 1000);
    EXPECT_TRUE(got == early) << got.size() << " bytes of the " << early.size()
                              << " of the whole lines within 1 s";
    costs before = count(c);
    usleep(300 * 1000);
    costs after = count(c);
    data += "and the rest";
    ASSERT_EQ(write(fd, data.data() + 75017, 12), 12);
    close(fd);
    result r = finish(c);
    if (!loaded(mark))
        NO_SHIM_SKIP;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(got + r.out == nl(model::lines(data) + model::done));
    if (before.cpu < 0 || after.cpu < 0)
        GTEST_SKIP() << "this system does not count a process's CPU time";
    EXPECT_LE(after.reads - before.reads, 1) << "reads in a pause of 300 ms";
    EXPECT_LE(after.cpu - before.cpu, 50) << "ms of CPU in a pause of 300 ms";
}

// A paced burst, then a pause of a second, on a FIFO and on a terminal: the
// pause costs a few wake-ups at most.  However the burst's reads and the
// deadline's ticks fell (a tick that lands as a read returns bytes is
// common at this pace), nothing of them keeps a deadline running through
// the pause.
TEST(Streams, PauseAfterAPacedBurstCostsNoWakeUps)
{
    POSIX_ONLY("FIFOs and terminals");
    for (bool tty : {false, true}) {
        SCOPED_TRACE(tty ? "a terminal" : "a FIFO");
        std::string name = scratch() + "/burst-then-pause";
        int fd = -1, slave = -1;
        if (tty) {
            fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(grantpt(fd), 0);
            ASSERT_EQ(unlockpt(fd), 0);
            name = ptsname(fd);
            // Raw, so that the bytes are passed on as they are; held open
            // here, so that the terminal lives until the test closes it.
            slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(slave, 0);
            termios raw;
            ASSERT_EQ(tcgetattr(slave, &raw), 0);
            cfmakeraw(&raw);
            ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
        } else {
            unlink(name.c_str());
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        }
        launch h;
        h.session = tty;
        child c = spawn({name}, h);
        if (!tty)
            fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // 1460 bytes each millisecond for 200 ms, while the output is read.
        std::string data = random_bytes(200 * 1460, 26);
        std::thread producer([&] {
            timespec due;
            clock_gettime(CLOCK_MONOTONIC, &due);
            for (size_t at = 0; at < data.size(); at += 1460) {
                due.tv_nsec += 1000 * 1000;
                if (due.tv_nsec >= 1000000000) {
                    due.tv_sec++;
                    due.tv_nsec -= 1000000000;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                if (write(fd, data.data() + at, 1460) != 1460)
                    break;
            }
        });
        std::string lines = model::lines(data);
        std::string got = readsome(c, lines.size(), 3000);
        producer.join();
        EXPECT_TRUE(got == lines) << got.size() << " bytes of the " << lines.size()
                                  << " of the burst's lines within 3 s";
        usleep(50 * 1000); // the last lines are out: the program settles
        costs before = count(c);
        usleep(1000 * 1000);
        costs after = count(c);
        close(fd);
        if (slave >= 0)
            close(slave);
        result r = finish(c);
        // A terminal whose other end is gone reads as failed.
        EXPECT_EQ(r.out, tty ? model::cant_read(name) + model::done : model::done);
        if (before.wakes < 0 || after.wakes < 0)
            GTEST_SKIP() << "this system does not count a process's wake-ups";
        EXPECT_LE(after.wakes - before.wakes, 5) << "wake-ups in a pause of 1 s";
        EXPECT_LE(after.reads - before.reads, 1) << "reads in a pause of 1 s";
        EXPECT_LE(after.cpu - before.cpu, 50) << "ms of CPU in a pause of 1 s";
    }
}

// The real /dev/hwrng, where this system has one that can be read: its
// reads fill the whole request at a few KiB a second, and its lines still
// come as the bytes do, the first ones too.  Alone, and with a second
// reader beside it, as rngd is on many systems: a read then waits for the
// device's lock, which the other holds.  The bound leaves room for a device
// that takes 200 ms for its first bytes, as a shared or busy one does.
TEST(Streams, HardwareRandomNumbersAreShownLive)
{
    POSIX_ONLY("/dev/hwrng");
    NEEDS("/dev/hwrng");
    int fd = open("/dev/hwrng", O_RDONLY);
    if (fd < 0)
        GTEST_SKIP() << "/dev/hwrng cannot be opened here: " << strerror(errno);
    close(fd);
    std::string current = slurp("/sys/class/misc/hw_random/rng_current");
    if (current.empty() || current.rfind("none", 0) == 0)
        GTEST_SKIP() << "/dev/hwrng has no generator behind it here";
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "with a second reader" : "alone");
        pid_t other = -1;
        if (shared) {
            other = fork();
            if (other == 0) {
                int in = open("/dev/hwrng", O_RDONLY);
                static char buf[1 << 17];
                while (in >= 0 && read(in, buf, sizeof buf) >= 0) {
                }
                _exit(0);
            }
            ASSERT_GT(other, 0);
            usleep(100 * 1000); // it holds the device
        }
        child c = spawn({"/dev/hwrng"});
        std::string got;
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE("lines " + std::to_string(k + 1));
            auto start = std::chrono::steady_clock::now();
            std::string more = readsome(c, 80 * 4, 3000);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            EXPECT_GE(more.size(), size_t{80 * 4}) << "four lines within 3 s";
            EXPECT_LT(ms, 2000) << "ms until four lines more";
            got += more;
        }
        kill(c.pid, SIGTERM);
        finish(c);
        if (other > 0) {
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        }
        // The lines are those of the bytes that they show, as the model
        // makes them: the hex digits read back give the bytes.
        std::string bytes;
        size_t whole = 0;
        for (size_t at = 0; at + 80 <= got.size(); at += 80, whole += 16)
            for (size_t i = 0; i < 16; i++)
                bytes += static_cast<char>(std::stoi(got.substr(at + 13 + 3 * i, 2), nullptr, 16));
        EXPECT_EQ(got.substr(0, 80 * (whole / 16)), model::lines(bytes));
    }
}

// Input that trickles in, a line every 5 ms: the first line is shown about
// LIVE ms after it came, not once a whole output buffer has come.
TEST(Streams, TrickleIsShownLive)
{
    POSIX_ONLY("the deadline's timing");
    std::string path = scratch() + "/trickle";
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string data = random_bytes(16 * 60, 23);
    child c = spawn({path});
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (size_t at = 0; at < data.size(); at += 16) {
            if (write(fd, data.data() + at, 16) != 16)
                break;
            usleep(5000);
        }
    });
    std::string first = model::lines(data.substr(0, 16));
    std::string got = readsome(c, first.size(), 1000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(got, first);
    EXPECT_LT(ms, 200) << "ms until the first line";
    writer.join();
    close(fd);
    result r = finish(c);
    EXPECT_TRUE(got + r.out == model::lines(data) + model::done);
}

// An alarm that the caller set before the program started, or sends, ends
// the run by SIGALRM, as it ends cat, though the program's own deadline
// runs meanwhile.
TEST(Streams, CallersAlarmEndsTheRun)
{
    POSIX_ONLY("signals");
    std::string path = scratch() + "/alarmed";
    for (bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "SIGALRM sent" : "an alarm set before the start");
        unlink(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::string data = random_bytes(100, 24);
        launch h;
        h.alarm_ms = sent ? 0 : 700;
        child c = spawn({path}, h);
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        std::string early = model::lines(data.substr(0, 96));
        EXPECT_EQ(readsome(c, early.size(), 1000), early);
        if (sent)
            kill(c.pid, SIGALRM);
        std::string rest = readsome(c, 1, 3000); // the end of the output, at the run's end
        close(fd);
        result r = finish(c);
        EXPECT_EQ(rest + r.out, "") << "the run went on";
        EXPECT_EQ(r.status, 128 + SIGALRM);
    }
}

// A stream with data ready at every read, as from a busy producer, or one
// that comes in packets at a steady pace, as from a network, keeps the
// large writes of a file: lines go out early only when input stops.  So
// too where the system makes no timer, and a read under the deadline
// polls for the time left instead.
TEST(Streams, BusyAndPacedStreamsKeepLargeWrites)
{
    POSIX_ONLY("packet sockets");
    NEEDS("/dev/zero");
    std::string fifo = scratch() + "/paced";
    std::string skipped;
    for (bool timer : {true, false}) {
        for (bool paced : {false, true}) {
            SCOPED_TRACE(std::string(paced ? "paced" : "busy") + (timer ? "" : ", no timer"));
            launch h;
            h.packets = true;
            std::string mark = timer ? "" : preload(h, {{"TAVLIK_SHIM_TIMER", "none"}});
            if (!timer && mark.empty()) {
                skipped = "no preloaded library here: the rows without a timer were not run";
                continue;
            }
            unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            child c = spawn({paced ? fifo : "/dev/zero"}, h);
            // 1460 bytes every 50 us, some 30 MB/s, for 200 ms, in the
            // program's time: some tens of the deadline's ticks.
            std::thread producer;
            if (paced) {
                int fd = open(fifo.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                producer = std::thread([fd] {
                    std::string packet = random_bytes(1460, 25);
                    timespec due;
                    clock_gettime(CLOCK_MONOTONIC, &due);
                    for (int k = 0; k < 4000; k++) {
                        due.tv_nsec += 50 * 1000;
                        if (due.tv_nsec >= 1000000000) {
                            due.tv_sec++;
                            due.tv_nsec -= 1000000000;
                        }
                        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                        if (write(fd, packet.data(), packet.size()) != 1460)
                            break;
                    }
                    close(fd);
                });
            }
            std::vector<char> buf(1 << 20);
            std::vector<ssize_t> sizes;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            for (int k = 0; k < 16 || (!paced && std::chrono::steady_clock::now() < until); k++) {
                ssize_t got = recv(c.out, buf.data(), buf.size(), 0);
                if (got <= 0)
                    break;
                sizes.push_back(got);
            }
            if (paced) {
                for (ssize_t got; (got = recv(c.out, buf.data(), buf.size(), 0)) > 0;)
                    sizes.push_back(got);
                producer.join();
                // The last two: what the end of the input left, and the
                // closing message.
                sizes.resize(sizes.size() > 2 ? sizes.size() - 2 : 0);
            } else {
                kill(c.pid, SIGTERM);
            }
            finish(c);
            if (!timer && !loaded(mark)) {
                skipped = "the program takes no preloaded library: the rows without a timer were "
                          "not run";
                continue;
            }
            EXPECT_GE(sizes.size(), size_t{16});
            for (size_t k = 0; k < sizes.size(); k++)
                EXPECT_GE(sizes[k], 128 * 1024) << "write " << k << " shorter than the buffer";
        }
    }
    if (!skipped.empty())
        NO_SHIM_SKIP << ": " << skipped;
}

TEST(Streams, ProcFilesAreReadToTheirEnd)
{
    POSIX_ONLY("/proc");
    NEEDS("/proc/self/cmdline");
    std::string version = slurp("/proc/version");
    ASSERT_FALSE(version.empty());
    expect_dump(run({"/proc/version"}), version);

    // The program's own command line, as the kernel shows it.
    std::string cmdline = std::string(tavlik()) + '\0' + "/proc/self/cmdline" + '\0';
    expect_dump(run({"/proc/self/cmdline"}), cmdline);
}

// ---- Reads that deliver less, or fail -------------------------------------

// sysfs files claim a length of a page but hold a few bytes: only the bytes
// delivered are shown, never stale ones to make up the length.
TEST(Reads, ShortReadShowsOnlyWhatWasDelivered)
{
    POSIX_ONLY("sysfs");
    const char *path = "/sys/devices/system/cpu/online";
    struct stat st;
    std::string content = slurp(path);
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= static_cast<off_t>(content.size()))
        GTEST_SKIP() << "no sysfs file that claims more than it holds";
    expect_dump(run({path}), content);
}

TEST(Reads, FailedReadIsReported)
{
    POSIX_ONLY("/proc");
    NEEDS("/proc/self/mem");
    result r = run({"/proc/self/mem"});
    EXPECT_EQ(r.out, model::cant_read("/proc/self/mem") + model::done);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// A read that fails with an error other than EINTR (EPERM, as a FUSE file
// system's may) is reported after the lines read before it, not retried.
TEST(Reads, ReadFailingWithEpermIsReported)
{
    std::string data = random_bytes(100000, 28);
    std::string name = fixture("eperm", data);
    launch h;
    std::string mark = preload(h, {{"TAVLIK_SHIM_READ", "eperm"}});
    if (mark.empty())
        NO_SHIM_SKIP;
    child c = spawn({name}, h);
    std::string want = model::lines(data.substr(0, 65536)) + model::cant_read(name) + model::done;
    std::string got = readsome(c, want.size() + 1, 5000);
    kill(c.pid, SIGKILL);
    result r = finish(c);
    if (!loaded(mark))
        NO_SHIM_SKIP;
    EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size()
                             << " within 5 s";
}

// A file whose status cannot be had after the open (EIO from a failing disk
// or network file system) is read as a stream, to its end.
TEST(Reads, FailedStatusReadsTheFileToItsEnd)
{
    std::string data = random_bytes(70000, 29);
    result r;
    if (!run_shimmed({fixture("nostat", data)}, {{"TAVLIK_SHIM_FSTAT", "eio"}}, r))
        NO_SHIM_SKIP;
    expect_dump(r, data);
}

// Whether the process sleeps, as it does in a read that waits; where there
// is no /proc to tell, after a pause.
bool asleep(int pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) {
        usleep(100000);
        return true;
    }
    size_t end = stat.rfind(')'); // the name in parentheses may hold anything
    return end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
}

// A terminal whose other end goes away after 21 bytes: the read after them
// fails.  The program leads a session of its own, so a terminal that it took
// as its controlling terminal would kill it by the hang-up instead.
TEST(Reads, ReadFailingAfterDataKeepsTheLinesShown)
{
    POSIX_ONLY("terminals");
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string name = ptsname(master);
    // Held open here so that the bytes wait in the terminal until the
    // program has opened it; raw, so that they are passed on as they are.
    int slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

    const std::string data = "21 bytes, then EIO.\n\x01";
    ASSERT_EQ(write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    auto waiting = [&] {
        int n = -1;
        return ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    };
    for (int i = 0; i < 1000 && waiting() != static_cast<int>(data.size()); i++)
        usleep(1000);
    ASSERT_EQ(waiting(), static_cast<int>(data.size()));

    launch h;
    h.session = true;
    child c = spawn({name}, h);
    // The whole line goes out before the program waits on the terminal for
    // more.  Closed before that read, the terminal would read as ended
    // instead, so it is closed only once the program sleeps in the read.
    std::string head = readsome(c, model::lines(data.substr(0, 16)).size());
    EXPECT_EQ(waiting(), 0) << "the program did not read the terminal";
    for (int i = 0; i < 2000 && !asleep(c.pid); i++)
        usleep(1000);
    close(master);
    close(slave);
    result r = finish(c);
    EXPECT_EQ(head + r.out, model::lines(data) + model::cant_read(name) + model::done);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// ---- Output that cannot be written ----------------------------------------

TEST(Writes, FullDiskAndClosedOutputFail)
{
    POSIX_ONLY("the shell's redirections");
    NEEDS("/dev/full");
    std::string small = fixture("small", "abc");
    std::string big = fixture("big", random_bytes(300000, 9));
    for (const char *cmd : {"exec \"$0\" \"$1\" > /dev/full", "exec \"$0\" \"$1\" >&-"}) {
        for (const auto &file : {small, big}) {
            result r = shell(cmd, {file});
            EXPECT_EQ(r.status, 1) << cmd;
            EXPECT_EQ(r.err, "") << cmd;
        }
    }
    // The usage text and the open-failure message fail alike.
    EXPECT_EQ(shell("exec \"$0\" > /dev/full", {}).status, 1);
    EXPECT_EQ(shell("exec \"$0\" \"$1\" > /dev/full", {"no-such-file"}).status, 1);
}

// An input without end, or a stream that pauses, into an output that fails:
// the first failed write ends the run at once, with status 1.
TEST(Writes, FailedWriteEndsAnEndlessOrPausedDump)
{
    POSIX_ONLY("the shell's redirections and FIFOs");
    NEEDS("/dev/full");
    NEEDS("/dev/zero");
    NEEDS("/usr/bin/timeout");
    NEEDS("/proc/self/stat");
    auto start = std::chrono::steady_clock::now();
    result r = shell("exec timeout 10 \"$0\" /dev/zero > /dev/full", {});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(r.status, 1) << "/dev/zero into /dev/full (124: still going after 10 s)";
    EXPECT_LT(ms, 2000) << "ms until /dev/zero into /dev/full ended";

    std::string path = scratch() + "/into-full";
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    launch h;
    h.into = "/dev/full";
    child c = spawn({path}, h);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string data = random_bytes(100, 27);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The lines of the first 96 bytes go out once the stream has paused,
    // and fail: the run ends then, its writer still there.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; i++) {
        usleep(10 * 1000);
        std::string stat = slurp("/proc/" + std::to_string(c.pid) + "/stat");
        size_t end = stat.rfind(')');
        gone = end != std::string::npos && stat.compare(end, 4, ") Z ") == 0;
    }
    close(fd);
    r = finish(c);
    EXPECT_TRUE(gone) << "the run went on for 2 s after its write failed";
    EXPECT_EQ(r.status, 1);
}

// Past a file-size limit the system sends a signal that would kill the run
// with a core dump; the write must fail like any other instead.
TEST(Writes, FileSizeLimitFailsTheWrite)
{
    POSIX_ONLY("file-size limits");
    std::string data = random_bytes(300000, 15);
    std::string in = fixture("limited", data), out = scratch() + "/limited.out";
    result r = shell("ulimit -f 64 && exec \"$0\" \"$1\" > \"$2\"", {in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::string got = slurp(out), want = model::lines(data) + model::done;
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), want.size());
    EXPECT_TRUE(want.compare(0, got.size(), got) == 0) << "what was written is the dump's start";
}

TEST(Writes, ReaderGoingAwayEndsTheRunSilently)
{
    POSIX_ONLY("the broken-pipe signal");
    // A large sparse file: the run would take seconds if it went on.
    std::string path = fixture("sparse1g", "");
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
    // However the parent left the signal: as it is, ignored, or blocked.
    for (auto sigpipe : {launch::dflt, launch::ignored, launch::blocked}) {
        launch h;
        h.sigpipe = sigpipe;
        child c = spawn({path}, h);
        EXPECT_EQ(readsome(c, 4096).size(), 4096u);
        close(c.out);
        c.out = -1;
        result r = finish(c);
        EXPECT_EQ(r.status, 128 + SIGPIPE) << "SIGPIPE as the parent left it: " << sigpipe;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Writes, NonBlockingOutputWaitsForTheReader)
{
    POSIX_ONLY("non-blocking pipes");
    std::string data = random_bytes(1 << 20, 14);
    launch h;
    h.nonblocking = true;
    child c = spawn({fixture("nonblocking", data)}, h);
    std::string out;
    for (int i = 0; i < 20; i++) {
        usleep(2000); // a slow reader: the pipe fills up meanwhile
        out += readsome(c, 4096);
    }
    out += readsome(c, SIZE_MAX);
    // It waits for room, rather than trying again and again: some hundreds
    // of writes, where a busy wait makes tens of thousands.
    long long w = writes(c);
    result r = finish(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(out + r.out == model::lines(data) + model::done);
    if (w >= 0) {
        EXPECT_LE(w, 5000) << "write calls";
    }
}

// Stopped and continued while it waits in a write to a socket with a send
// timeout, the program sees the write fail with EINTR, though it has no
// signal handler.
TEST(Writes, StopAndContinueDuringAWriteLoseNothing)
{
    POSIX_ONLY("stop signals");
    std::string data = random_bytes(300000, 17);
    launch h;
    h.socket = true;
    child c = spawn({fixture("stopped", data)}, h);
    usleep(300000); // the socket fills up, and the program waits on its reader
    for (int i = 0; i < 3; i++) {
        kill(c.pid, SIGSTOP);
        usleep(50000);
        kill(c.pid, SIGCONT);
        usleep(150000);
    }
    expect_dump(finish(c), data);
}

// Linux's largest pipe for a user, in bytes, which root may set.
const char *const pipe_max_file = "/proc/sys/fs/pipe-max-size";

// The largest pipe the system grants a user, in bytes.
long pipe_max()
{
    std::ifstream f(pipe_max_file);
    long n = 0;
    f >> n;
    return n;
}

// An enlarged pipe charges the user's allowance of pipe pages for as long as
// the pipe lives: only a dump large enough to gain from it enlarges it.
TEST(Writes, OnlyALargeDumpEnlargesItsPipe)
{
    POSIX_ONLY("Linux pipe controls");
#ifndef F_GETPIPE_SZ
    GTEST_SKIP() << "this system cannot tell a pipe's size";
#else
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int dflt = fcntl(p[0], F_GETPIPE_SZ);
    close(p[0]);
    close(p[1]);
    std::string big = fixture("big64m", "");
    ASSERT_EQ(truncate(big.c_str(), off_t{64} << 20), 0);
    const struct {
        std::vector<std::string> args;
        bool grows;
    } cases[] = {{{fixture("small37", random_bytes(37, 18))}, false},
                 {{}, false},
                 {{"no-such-file"}, false},
                 {{big}, true}};
    for (const auto &k : cases) {
        child c = spawn(k.args);
        readsome(c, 1 << 20); // all of a small run's output, and so its end
        int now = fcntl(c.out, F_GETPIPE_SZ);
        close(c.out);
        c.out = -1;
        finish(c);
        if (k.grows && (geteuid() == 0 || pipe_max() >= 1 << 20))
            EXPECT_EQ(now, 1 << 20) << "a 64 MiB dump, where the system allows 1 MiB";
        else if (k.grows)
            EXPECT_GT(now, dflt) << "a 64 MiB dump, where the system allows less than 1 MiB";
        else
            EXPECT_EQ(now, dflt) << k.args.size() << " arguments";
    }
#endif
}

// Writes that take less than they are given: the rest is written and
// nothing is lost, whether one byte is left over or each write takes one.
TEST(Writes, PartialWritesLoseNothing)
{
    POSIX_ONLY("a preloaded library");
    std::string data = random_bytes(3000, 19);
    std::string path = fixture("partial", data);
    for (const char *mode : {"one", "most"}) {
        SCOPED_TRACE(mode);
        result r;
        if (!run_shimmed({path}, {{"TAVLIK_SHIM_WRITE", mode}}, r))
            NO_SHIM_SKIP;
        expect_dump(r, data);
    }
}

// A large dump goes out in large writes: half its pipe, enlarged to 1 MiB
// or larger already, at a time (but no more than 512 KiB), and 128 KiB at a
// time into a file.  Where the system will not enlarge the pipe as far, half
// of what it granted, and a pipe it will not enlarge at all keeps its size.
// Root may raise the system's largest pipe for a user (Linux's
// /proc/sys/fs/pipe-max-size) to most bytes, for as long as this lives,
// so that a test can make such a pipe without the capability to pass it.
struct raised_pipe_max {
    long was = 0; // the largest before, to put back; 0: left as it was
    explicit raised_pipe_max(long most)
    {
        long now = pipe_max();
        if (geteuid() == 0 && now > 0 && now < most && std::ofstream(pipe_max_file) << most)
            was = now;
    }
    ~raised_pipe_max()
    {
        if (was)
            std::ofstream(pipe_max_file) << was;
    }
};

TEST(Writes, LargeDumpsWriteInLargePieces)
{
    POSIX_ONLY("Linux's count of write calls");
    raised_pipe_max raised(2 << 20);
    std::string big = fixture("big16m", "");
    ASSERT_EQ(truncate(big.c_str(), off_t{16} << 20), 0);
    const uint64_t out = model::before(16 << 20) + model::done.size();
    auto pipe = [](int size, const char *cap) {
        launch h;
        h.pipe_size = size;
        if (cap)
            h.env.emplace_back("TAVLIK_SHIM_PIPE", cap);
        return h;
    };
    launch file;
    file.into = scratch() + "/writes.out";
    const struct {
        const char *name;
        launch h;
        uint64_t size; // bytes a write but the last ones
        int pipe;      // the pipe's size in the end; 0: not a pipe
    } cases[] = {{"a pipe", pipe(0, nullptr), 512 * 1024, 1 << 20},
                 {"a pipe of 2 MiB", pipe(2 << 20, nullptr), 512 * 1024, 2 << 20},
                 {"a file", file, 128 * 1024, 0},
                 {"a pipe enlarged to 512 KiB at most", pipe(0, "524288"), 256 * 1024, 512 << 10},
                 {"a pipe enlarged to 256 KiB at most", pipe(0, "262144"), 128 * 1024, 256 << 10},
                 {"a pipe the system will not enlarge", pipe(0, "0"), 32 * 1024, 64 << 10},
                 {"a pipe of 256 KiB the system will not enlarge", pipe(256 << 10, "0"), 128 * 1024,
                  256 << 10}};
    std::string skipped;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        launch h = k.h;
        bool capped = !h.env.empty();
        std::string mark = capped ? preload(h, {}) : "";
        if (capped && mark.empty()) {
            skipped += std::string(k.name) + ": no preloaded library here; ";
            continue;
        }
        child c = spawn({big}, h);
        uint64_t got = 0;
        int size = 0;
        if (c.out >= 0) {
#ifdef F_GETPIPE_SZ
            std::string first = readsome(c, 1);
            got = first.size();
            size = fcntl(c.out, F_GETPIPE_SZ);
#endif
            char buf[1 << 16];
            for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;)
                got += static_cast<uint64_t>(n);
        }
        long long w = writes(c);
        result r = finish(c);
        EXPECT_EQ(r.status, 0);
        struct stat st;
        if (!k.h.into.empty() && stat(k.h.into.c_str(), &st) == 0) {
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), out);
        }
        if (w < 0)
            GTEST_SKIP() << "this system does not count write calls";
        if (capped && !loaded(mark)) {
            skipped += std::string(k.name) + ": the program takes no preloaded library; ";
            continue;
        }
        if (c.out >= 0) {
            EXPECT_EQ(got, out);
        }
        if (k.pipe && size != k.pipe) {
            // Only a system whose largest pipe for a user is smaller: a pipe
            // left smaller than the system allows loses the large writes,
            // and one made larger holds memory that no write uses.
            EXPECT_TRUE(!capped && size < k.pipe && pipe_max() < k.pipe &&
                        (k.h.pipe_size || size > (64 << 10)))
                << "a pipe of " << size;
            skipped += std::string(k.name) + ": the system makes no pipe of " +
                       std::to_string(k.pipe) + " bytes here; ";
            continue;
        }
        // Each write is the buffer's size and at most one line more; the
        // closing message goes out on its own.
        EXPECT_LE(static_cast<uint64_t>(w), out / k.size + 2);
        EXPECT_GE(static_cast<uint64_t>(w), out / (k.size + 80));
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A write that fails for any reason but a signal or a full non-blocking
// output (here EPERM, from a file sealed against writing) ends the run with
// status 1 at once.
TEST(Writes, RefusedWriteEndsTheRun)
{
    POSIX_ONLY("sealed files");
#ifndef __linux__
    GTEST_SKIP() << "Linux's memfd";
#else
    launch h;
    h.sealed = true;
    child c = spawn({fixture("sealed", random_bytes(3000, 25))}, h);
    int ws = 0, waited = 0;
    for (int i = 0; i < 500 && (waited = waitpid(c.pid, &ws, WNOHANG)) == 0; i++)
        usleep(10000);
    if (waited == 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &ws, 0);
        FAIL() << "still running after 5 s";
    }
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << "wait status " << ws;
    close(c.err);
#endif
}

// ---- Files that change during the dump ------------------------------------

TEST(Changes, FileCutDuringTheDumpEndsAtTheCut)
{
    POSIX_ONLY("output read as it comes");
    std::string data = random_bytes(32 << 20, 10);
    const size_t cut = (10 << 20) + 5;
    std::string path = fixture("shrinks", data);
    child c = spawn({path});
    std::string head = readsome(c, 1 << 20);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    result r = finish(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(head + r.out == model::lines(data.substr(0, cut)) + model::done);
}

TEST(Changes, FileEmptiedDuringTheDumpNeverRepeatsABlock)
{
    POSIX_ONLY("output read as it comes");
    std::string data = random_bytes(16 << 20, 11);
    std::string path = fixture("empties", data);
    child c = spawn({path});
    std::string out = readsome(c, 1 << 20);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    result r = finish(c);
    out += r.out;
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(out.size(), model::done.size());
    ASSERT_EQ(out.substr(out.size() - model::done.size()), model::done);
    std::string body = out.substr(0, out.size() - model::done.size());
    // What was shown is the file's start as it was, in whole lines.
    size_t shown = 0;
    for (uint64_t len = 0; len < body.size() && shown < data.size(); shown += 16)
        len += model::linelen(shown);
    EXPECT_TRUE(body == model::lines(data.substr(0, shown))) << "shown: " << shown;
}

TEST(Changes, FileGrowingDuringTheDumpEndsAtItsOpeningLength)
{
    POSIX_ONLY("output read as it comes");
    for (size_t n : {size_t{4} << 20, (size_t{4} << 20) + 7}) {
        SCOPED_TRACE("length " + std::to_string(n));
        std::string data = random_bytes(n, 12);
        std::string path = fixture("grows", data);
        child c = spawn({path});
        std::string head = readsome(c, 1 << 20);
        {
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f << random_bytes(1 << 20, 13);
        }
        result r = finish(c);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(head + r.out == model::lines(data) + model::done);
    }
}

// Grown between its open and its first read, a file is still shown at the
// length it had when opened, however short.
TEST(Changes, FileGrowingBeforeItsFirstReadIsShownAsOpened)
{
    POSIX_ONLY("a preloaded library");
    for (size_t n : {1, 15, 17, 4097}) {
        SCOPED_TRACE("length " + std::to_string(n));
        std::string data = random_bytes(n, 20);
        std::string path = fixture("growsfirst", data);
        result r;
        if (!run_shimmed({path}, {{"TAVLIK_SHIM_GROW", "100"}}, r))
            NO_SHIM_SKIP;
        expect_dump(r, data);
        EXPECT_EQ(slurp(path).size(), n + 100) << "the file grew before the read";
    }
}

// ---- Large files ----------------------------------------------------------

// A sparse file past 4 GiB: the output is streamed through and checked at
// every place where an offset field widens, past 2^31 and 2^32, and at the
// end; its total length must be that of the model.
TEST(Large, SparseFilePast4GiBIsDumpedToItsEnd)
{
    POSIX_ONLY("output read as it comes");
    // Random bytes around each mark; the last 37 bytes of the file are a
    // window of their own.
    const uint64_t size = (uint64_t{1} << 32) + 1008 + 37;
    const uint64_t marks[] = {1000000,           0x100000,      10000000,   0x1000000,
                              100000000,         0x10000000,    1000000000, uint64_t{1} << 31,
                              uint64_t{1} << 32, size - 37 + 32};
    std::string path = scratch() + "/sparse4g";
    {
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        for (uint64_t m : marks) {
            std::string b = random_bytes(64, static_cast<unsigned>(m));
            uint64_t at = m - 32;
            size_t n = static_cast<size_t>(std::min<uint64_t>(64, size - at));
            ASSERT_EQ(pwrite(fd, b.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
        }
        close(fd);
    }
    struct window {
        uint64_t pos;
        std::string want, got;
    };
    std::vector<window> win;
    for (uint64_t m : marks) {
        uint64_t at = m - 32;
        std::string b = random_bytes(64, static_cast<unsigned>(m));
        b.resize(static_cast<size_t>(std::min<uint64_t>(64, size - at)));
        win.push_back({model::before(at), model::lines(b, at), ""});
    }
    const uint64_t total = win.back().pos + win.back().want.size() + model::done.size();

    win.push_back({total - model::done.size(), model::done, ""});

    child c = spawn({path});
    uint64_t seen = 0;
    std::string buf(1 << 20, '\0');
    ssize_t n;
    while ((n = read(c.out, &buf[0], buf.size())) > 0) {
        for (auto &w : win) {
            uint64_t lo = std::max(w.pos, seen);
            uint64_t hi = std::min(w.pos + w.want.size(), seen + static_cast<uint64_t>(n));
            if (lo < hi)
                w.got.append(buf, static_cast<size_t>(lo - seen), static_cast<size_t>(hi - lo));
        }
        seen += static_cast<uint64_t>(n);
    }
    close(c.out);
    c.out = -1;
    result r = finish(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(seen, total);
    for (const auto &w : win)
        EXPECT_EQ(w.got, w.want) << "at output byte " << w.pos;
}

// ---- File names ------------------------------------------------------------

// Names in UTF-8, which a Windows build must take from its wide command line.
TEST(Names, NamesOutsideAsciiOpenAndAreEchoedAsGiven)
{
    std::string data = "ça et là, 日本\n";
    expect_dump(run({fixture("données 日本.bin", data)}), data);
    std::string missing = scratch() + "/pas là ☃.bin";
    result r = run({missing});
    EXPECT_EQ(r.out, nl(model::cant_open(missing) + model::done));
    EXPECT_EQ(r.status, 1);
}

// Windows opens a path of 260 characters or more only in its \\?\ form; the
// name echoed is still the one given.
TEST(Names, PathsPastWindowsLimitOpen)
{
    std::string rel;
    for (int i = 0; i < 5; i++) {
        rel += std::string(58, static_cast<char>('a' + i)) + "/";
        ASSERT_EQ(mkdir((scratch() + "/" + rel).c_str(), 0755), 0);
    }
    rel += "f.bin"; // 300 characters
    std::string data = random_bytes(40, 19);
    std::string abs = fixture(rel, data);
    expect_dump(run({abs}), data);
    result r = run({abs + ".missing"});
    EXPECT_EQ(r.out, nl(model::cant_open(abs + ".missing") + model::done));

    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(scratch().c_str()), 0);
    result relative = run({rel});
    ASSERT_EQ(chdir(here), 0);
    expect_dump(relative, data);
}

// Device names are what the system makes them: NUL is an empty device.
// CON and COM1 would wait for a keyboard or a serial line.
TEST(Names, WindowsNulIsEmpty)
{
    if (!windows())
        GTEST_SKIP() << "a Windows device name";
    for (const char *name : {"NUL", "nul"}) {
        result r = run({name});
        EXPECT_EQ(r.out, nl(model::done)) << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

// On a terminal, and so on a Windows console whatever its code page, a name
// in any script shows as given.
TEST(Names, NamesOnATerminalShowAsGiven)
{
    std::string missing = "nicht da: Größe, Ελληνικά, Кириллица, 日本語";
    result r = run_on_terminal({missing});
    EXPECT_NE(r.out.find("Unable to open file: " + missing), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

// A name is echoed with its control characters as '?', so that one holding
// an escape sequence cannot reach the terminal; every other byte as given.
// Which bytes a terminal obeys depends on how it reads text, as the locale
// says: a UTF-8 terminal takes C1 controls (OSC sets the title, CSI moves
// the cursor) as U+0080 to U+009F, or as bare bytes outside a character; a
// terminal in 8-bit mode takes every byte 0x80 to 0x9F for one.  The bare
// bytes cannot reach a Windows build, whose names come from UTF-16 and whose
// output is UTF-8 whatever the locale.
TEST(Names, ControlCharactersInAnEchoedNameShowAsQuestionMarks)
{
    const struct {
        std::string name, utf8; // and as shown in a UTF-8 locale
        bool bytes;             // not UTF-8: POSIX only
    } cases[] = {
        {"a\x1b]0;owned\a\x01\r\n\t\x1f\x7f~z", "a?]0;owned???????~z", false},
        {"%s%n%d", "%s%n%d", false},
        {"pas là ☃", "pas là ☃", false},
        // C1 in UTF-8: OSC ... ST, CSI, the first and the last; U+00A0 and
        // U+00A3 stay.
        {"\xc2\x9d"
         "2;PWNED\xc2\x9c",
         "?2;PWNED?", false},
        {"\xc2\x9b"
         "3;30HMOVED \xc2\x80\xc2\x9f|\xc2\xa0|\xc2\xa3",
         "?3;30HMOVED ??|\xc2\xa0|\xc2\xa3", false},
        // A C1 byte inside a character, which only an 8-bit terminal obeys:
        // U+AC1D ... U+AC1C set the title, U+201B is a CSI.
        {"\xea\xb0\x9d"
         "2;PWNED-TITLE\xea\xb0\x9c",
         "\xea\xb0\x9d"
         "2;PWNED-TITLE\xea\xb0\x9c",
         false},
        {"\xe2\x80\x9b"
         "2J\xe2\x82\xac",
         "\xe2\x80\x9b"
         "2J\xe2\x82\xac",
         false},
        // Each form at its lowest and highest: U+00A0, U+07FF, U+0800,
        // U+D7FF, U+E000, U+FFFF, U+10000, an emoji, U+10FFFF.
        {"\xc2\xa0\xdf\xbf|\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf|"
         "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "\xc2\xa0\xdf\xbf|\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf|"
         "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         false},
        // Cyrillic, whose letters' second bytes run 0x80 to 0xBF.
        {"\xd0\xbd\xd0\xb5\xd1\x82_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xb0",
         "\xd0\xbd\xd0\xb5\xd1\x82_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xb0", false},
        // Leads and continuations at the edges of their ranges: U+07C0,
        // U+F000, U+2FC0.
        {"\xdf\x80|\xef\x80\x80|\xe2\xbf\x80", "\xdf\x80|\xef\x80\x80|\xe2\xbf\x80", false},
        // C1 as bare bytes, one '?' a byte; Latin-1 letters (0xA0 up) stay.
        {"c\x9b"
         "5;20HMOVED\x9d\x9c caf\xe9 \x9f",
         "c?5;20HMOVED?? caf\xe9 ?", true},
        // Bytes that only look like UTF-8: cut, a bad continuation,
        // overlong (2, 3 and 4 bytes), C0 and C1 leads, a surrogate, past
        // U+10FFFF, F5.
        {"\xe2\x82|\xe2\x82"
         "A|\xf0\x9f\x98"
         "A|\xc0\x9b|\xc1\x9b|\xe0\x9b\x80|\xe0\x9f\xbf|"
         "\xf0\x8f\xbf\xbf|\xed\xa0\x80|\xf4\x90\x80\x80|\xf5\x80\x80\x80",
         "\xe2?|\xe2?A|\xf0??A|\xc0?|\xc1?|\xe0??|\xe0?\xbf|"
         "\xf0?\xbf\xbf|\xed\xa0?|\xf4???|\xf5???",
         true},
        // No lead past F4; a second byte below 0x80 or past 0xBF; a
        // character cut by the next one, a C1; DEL after a lead.
        {"\xf6\x80\x80\x80|\xe2\x7f\x80|\xe2\xc0\x80|\xe2\x82\xc2\x9b|\xc3\x7f",
         "\xf6???|\xe2??|\xe2\xc0?|\xe2??|\xc3?", true},
    };
    // The locale as the environment names it: LC_ALL, else LC_CTYPE, else
    // LANG, and "C" when none is set.  The character set that the name
    // spells out decides, installed or not; a name without one is 8-bit
    // unless the C library has it installed as UTF-8 (none of these is).
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> unset;
        bool utf8;
    } locales[] = {
        {{{"LC_ALL", "C.UTF-8"}}, {}, true},
        {{{"LC_ALL", "C.utf8"}}, {}, true},
        {{{"LC_ALL", "C.UTF-8@latin"}}, {}, true},
        {{{"LC_ALL", "sr_RS.utf8@latin"}}, {}, true},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, {}, true},
        {{{"LANG", "C.UTF-8"}}, {"LC_ALL", "LC_CTYPE"}, true},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.ISO-8859-1"}}, {}, true},
        {{{"LC_ALL", "xx_NOWHERE.UTF-8"}}, {}, true}, // named, not installed
        {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, {}, false},
        {{{"LC_ALL", "POSIX"}}, {}, false},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", ""}}, {}, false},
        {{}, {"LC_ALL", "LC_CTYPE", "LANG"}, false},
        {{{"LC_ALL", "en_US.ISO-8859-1"}}, {}, false},
        {{{"LC_ALL", "zh_TW.BIG5"}}, {}, false},
        {{{"LC_ALL", "C.UTF-80"}}, {}, false},
        {{{"LC_ALL", "C.utf80"}}, {}, false},
        {{{"LC_ALL", "C.UTF-9"}}, {}, false},
        {{{"LC_ALL", "C.utf9"}}, {}, false},
        {{{"LC_ALL", "en_US.UTF-16"}}, {}, false},
        {{{"LC_ALL", "en_US.UTF-7"}}, {}, false},
        {{{"LC_ALL", "en_US.utf7"}}, {}, false},
        {{{"LC_ALL", "en_US"}}, {}, false},
        {{{"LC_ALL", "de_DE@euro"}}, {}, false},
        {{{"LANG", "ja_JP"}}, {"LC_ALL", "LC_CTYPE"}, false},
    };
    for (const auto &l : locales) {
        if (windows() && !l.utf8)
            continue; // a UTF-8 program in any locale
        std::string where;
        for (const auto &e : l.env)
            where += e.first + "=" + e.second + " ";
        for (const auto &u : l.unset)
            where += "-u " + u + " ";
        for (const auto &k : cases) {
            if (k.bytes && windows())
                continue;
            SCOPED_TRACE(where);
            std::string dir = scratch() + "/";
            launch h;
            h.env = l.env;
            h.unset = l.unset;
            child c = spawn({dir + k.name}, h);
            result r = finish(c);
            std::string shown = l.utf8 ? k.utf8 : model::eight_bit(k.name);
            EXPECT_EQ(r.out, nl(model::cant_open(dir + shown) + model::done)) << shown;
            EXPECT_EQ(r.status, 1);
        }
    }
    // The read-failure message masks alike: /proc/self/mem under such a name.
    if (!windows() && access("/proc/self/mem", F_OK) == 0) {
        std::string link = scratch() + "/mem\xc2\x9b"
                                       "31m\x9b";
        ASSERT_EQ(symlink("/proc/self/mem", link.c_str()), 0);
        result r = run({link});
        EXPECT_EQ(r.out, model::cant_read(scratch() + "/mem?31m?") + model::done);
        EXPECT_EQ(r.status, 1);
    }
}

// A locale installed under a name that spells out no character set, whose
// character set is UTF-8, as glibc's en_IN is: the C library's answer
// decides.  A copy of the C library's own C.UTF-8 stands for it, found
// through LOCPATH, which glibc reads as it reads its own folder of locales;
// a static build, which may find no locale files at all, skips.
TEST(Names, LocaleWithoutACharacterSetInItsNameAsTheCLibraryHasIt)
{
    POSIX_ONLY("glibc's locales");
    NEEDS("/usr/lib/locale/C.utf8/LC_CTYPE");
    std::string dir = scratch() + "/locales/xx_IN";
    std::filesystem::create_directories(dir);
    std::filesystem::copy("/usr/lib/locale/C.utf8", dir,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::string name = scratch() + "/a\xe2\x82\xac\xc2\x9b";
    // The shim, which changes nothing here, loads only into a dynamic build.
    result r;
    if (!run_shimmed({name}, {{"LOCPATH", scratch() + "/locales"}, {"LC_ALL", "xx_IN"}}, r))
        NO_SHIM_SKIP;
    EXPECT_EQ(r.out, nl(model::cant_open(scratch() + "/a\xe2\x82\xac?") + model::done));
    EXPECT_EQ(r.status, 1);
}

// ---- Randomized differential test -----------------------------------------

// Many files of random length and content against the model: lengths near
// line and block boundaries and past the points where the offset fields
// widen; contents from byte classes that take different paths (printable,
// control, high, the edges 0x1F 0x20 0x7E 0x7F 0x80).
TEST(Random, MatchesTheModel)
{
    std::mt19937 rng(20261222);
    const unsigned char edges[] = {0x00, 0x1F, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0xFF, '.', 0x0A};
    for (int round = 0; round < 300; round++) {
        size_t n;
        switch (rng() % 6) {
        case 0: n = rng() % 64; break;
        case 1: n = 16 * (1 + rng() % 300) + rng() % 3 - 1; break; // 16k - 1, 16k, 16k + 1
        case 2: n = 65536 * (1 + rng() % 3) + rng() % 33 - 16; break;
        case 3: n = rng() % 20000; break;
        case 4: n = rng() % 70000; break;
        default: n = round % 10 == 0 ? 1000000 + rng() % 100000 : rng() % 2000; break;
        }
        std::string data(n, '\0');
        unsigned mode = rng() % 4;
        for (auto &c : data) {
            unsigned r = rng();
            switch (mode) {
            case 0: c = static_cast<char>(r); break;
            case 1: c = static_cast<char>(0x20 + r % 95); break;
            case 2: c = static_cast<char>(edges[r % sizeof edges]); break;
            default: c = static_cast<char>(r % 3 ? 0x20 + r % 95 : r); break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", length " + std::to_string(n));
        bool piped = rng() % 4 == 0;
        if (piped && !windows())
            expect_dump(run({"/dev/stdin"}, &data), data);
        else
            expect_dump(run({fixture("random", data)}), data);
        if (HasFailure())
            break;
    }
}

} // namespace
