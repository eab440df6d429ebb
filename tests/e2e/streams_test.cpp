// SPDX-License-Identifier: MIT
//
// End-to-end tests of streams with no length up front: pipes, FIFOs, terminals, devices, /proc
// files, and the deadline that keeps their lines live.
#include "../shared/row_name.h"
#include "e2e.h"

namespace {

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
    unlink(path.c_str());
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
        EXPECT_TRUE(same_dump(nl(model::lines(data) + model::done), shown + r.out));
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

INSTANTIATE_TEST_SUITE_P(Streams, Live, testing::ValuesIn(live_settings()), row_name<live>);

// A tick of the deadline that comes while the program runs outside a read,
// as when a busy machine gives the CPU to another process there: the next
// read finds it.  The shim stalls the program for longer than the deadline
// each time it starts one.  First a line and a pause, whose read the
// deadline breaks off (EINTR); then 100 bytes, so that the pipe is empty
// when the stall's tick is seen, or more than one read's worth at once,
// whose reads start a deadline afresh after each write.  Where bytes wait when
// the stalled read comes, it reads on; where nothing more has come, the
// lines made go out at once and the program waits, without a CPU's worth
// of polls.  So too where the system makes no timer, and poll waits out the
// time left, which the stall has used up.
TEST(Streams, TickOutsideAReadIsSeenAtTheNextRead)
{
    POSIX_ONLY("FIFOs and preloads");
    std::string path = scratch() + "/stalled";
    for (bool timer : {true, false}) {
        for (size_t more : {size_t{100}, size_t{75000}, size_t{200000}}) {
            SCOPED_TRACE(std::to_string(more) + " bytes at once" + (timer ? "" : ", no timer"));
            unlink(path.c_str());
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            // Open for both, so that the first bytes wait in the FIFO for
            // the program, and large enough to take the second ones in one
            // write.
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
#ifdef F_SETPIPE_SZ
            (void)fcntl(fd, F_SETPIPE_SZ, 256 << 10);
#endif
            std::string data = random_bytes(17 + more, 23);
            ASSERT_EQ(write(fd, data.data(), 17), 17);
            launch h;
            std::vector<std::pair<std::string, std::string>> set = {{"TAVLIK_SHIM_STALL", "15"}};
            if (!timer)
                set.emplace_back("TAVLIK_SHIM_TIMER", "none");
            std::string mark = preload(h, set);
            if (mark.empty())
                NO_SHIM_SKIP;
            child c = spawn({path}, h);
            std::string got = readsome(c, nl(model::lines(data.substr(0, 16))).size(), 1000);
            ASSERT_EQ(write(fd, data.data() + 17, more), static_cast<ssize_t>(more));
            std::string early = nl(model::lines(data.substr(0, (17 + more) / 16 * 16)));
            got += readsome(c, early.size() - got.size(), 1000);
            EXPECT_TRUE(same_dump(early, got)) << "the whole lines within 1 s";
            if (got != early) {
                kill(c.pid, SIGKILL); // it may be spinning, and would never end
                close(fd);
                finish(c);
                continue;
            }
            costs before = count(c);
            usleep(300 * 1000);
            costs after = count(c);
            data += "and the rest";
            ASSERT_EQ(write(fd, data.data() + 17 + more, 12), 12);
            close(fd);
            result r = finish(c);
            if (!loaded(mark))
                NO_SHIM_SKIP;
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(same_dump(nl(model::lines(data) + model::done), got + r.out));
            if (before.cpu < 0 || after.cpu < 0)
                continue; // this system does not count a process's CPU time
            EXPECT_LE(after.reads - before.reads, 1) << "reads in a pause of 300 ms";
            EXPECT_LE(after.cpu - before.cpu, 50) << "ms of CPU in a pause of 300 ms";
        }
    }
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
            terminal t = open_terminal(true);
            ASSERT_GE(t.slave, 0);
            fd = t.master;
            slave = t.slave;
            name = t.name;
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
        EXPECT_TRUE(same_dump(lines, got)) << "the burst's lines within 3 s";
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
        std::string bytes = shown_bytes(got);
        EXPECT_TRUE(same_dump(model::lines(bytes), got.substr(0, bytes.size() / 16 * 80)));
    }
}

// Writes a record tagged "tavlik test record" and named by tag to the
// kernel log at log, its text and as much again so that whole lines hold
// the text (only a record that ends its line is there to be read: one that
// does not may still be continued), and reads the program's output into got
// until its lines show the text or secs seconds have passed: whether they
// did.
bool record_shown(int log, child &c, std::string &got, const std::string &tag, int secs)
{
    std::string text =
        "tavlik test record " + std::to_string(getpid()) + "." + tag + ", longer than a line";
    std::string rec = text + " " + std::string(text.size(), '-') + "\n";
    if (write(log, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size()))
        return false;
    auto start = std::chrono::steady_clock::now();
    while (shown_bytes(got).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(secs))
        got += readsome(c, 80, 50);
    return shown_bytes(got).find(text) != std::string::npos;
}

// The kernel's log, /dev/kmsg, as root may read and write it: a read hands
// out one record, whole, and turns down one too small for it (EINVAL).  Once
// the backlog is shown the program waits, and a record written then is
// shown within a second, and the run goes on.
TEST(Streams, KernelLogIsFollowed)
{
    POSIX_ONLY("/dev/kmsg");
    NEEDS("/dev/kmsg");
    int log = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    if (log < 0)
        GTEST_SKIP() << "/dev/kmsg cannot be written here: " << strerror(errno);
    child c = spawn({"/dev/kmsg"});
    std::string got = readsome(c, SIZE_MAX, 500); // the backlog
    for (int i = 0; i < 2000 && !asleep(c.pid); i++)
        usleep(1000);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE("record " + std::to_string(k + 1));
        EXPECT_TRUE(record_shown(log, c, got, std::to_string(k), 1))
            << "the record was not shown within 1 s";
        EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "the run did not go on";
    }
    close(log);
    kill(c.pid, SIGTERM);
    result r = finish(c);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    // The message whole: the log's own text may hold its first word.
    EXPECT_EQ((got + r.out).find(model::cant_read("/dev/kmsg")), std::string::npos);
}

// The kernel log followed past its backlog while every read comes back
// 25 ms late, as a tracer, a stop and continue or a starved CPU holds a
// read as it returns (strace attached, with its delay injection): each
// record written, one at a time, is shown.  /dev/kmsg drops a record whose
// read it turns down as too small, so no record may be lost to a read that
// a late one made small.  Run as root, the test writes its records into
// the machine's kernel log, each tagged "tavlik test record".
TEST(Streams, KernelLogIsFollowedThroughLateReads)
{
    POSIX_ONLY("/dev/kmsg");
    NEEDS("/dev/kmsg");
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to delay the reads (Debian: strace)";
    int log = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    if (log < 0)
        GTEST_SKIP() << "/dev/kmsg cannot be written here: " << strerror(errno);
    child c = spawn({"/dev/kmsg"});
    std::string got = readsome(c, SIZE_MAX, 500); // the backlog
    for (int i = 0; i < 2000 && !asleep(c.pid); i++)
        usleep(1000);
    pid_t tracer = fork();
    if (tracer == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::string pid = std::to_string(c.pid);
        execlp("strace", "strace", "-qq", "-o", "/dev/null", "-e", "trace=read", "-e",
               "inject=read:delay_exit=25000", "-p", pid.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    auto traced = [&] {
        std::string st = slurp("/proc/" + std::to_string(c.pid) + "/status");
        size_t at = st.find("TracerPid:");
        return at != std::string::npos && std::atoi(st.c_str() + at + 10) != 0;
    };
    for (int i = 0; i < 300 && !traced() && waitpid(tracer, nullptr, WNOHANG) == 0; i++)
        usleep(10 * 1000);
    if (!traced()) {
        kill(tracer, SIGTERM);
        waitpid(tracer, nullptr, 0);
        close(log);
        kill(c.pid, SIGTERM);
        finish(c);
        GTEST_SKIP() << "strace cannot attach to the program here (ptrace_scope?)";
    }
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE("record " + std::to_string(k + 1));
        EXPECT_TRUE(record_shown(log, c, got, "late." + std::to_string(k), 3))
            << "the record was not shown within 3 s";
        usleep(100 * 1000); // so that the program pauses again
        got += readsome(c, SIZE_MAX, 0);
    }
    close(log);
    kill(tracer, SIGTERM);
    waitpid(tracer, nullptr, 0);
    kill(c.pid, SIGTERM);
    finish(c);
}

// Input that trickles in, a line every 5 ms: the first line is shown about
// LIVE ms after it came, not once a whole output buffer has come.  So too
// where no timer can be made and a read polls for the time left, and from
// a device that fills each read (through the shim), trickling 4 bytes
// every 2 ms with no pause: only a read that the deadline breaks off
// returns its bytes.  The bound is 20 times the deadline, for a loaded
// machine; the trickle lasts half as long again, so that a clock that
// stood still or a read never broken off, which show the first line only
// at the trickle's end, fail it.
TEST(Streams, TrickleIsShownLive)
{
    POSIX_ONLY("the deadline's timing");
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> shim;
        size_t piece;
        int us;
    } settings[] = {
        {"a line every 5 ms", {}, 16, 5000},
        {"a line every 5 ms, no timer", {{"TAVLIK_SHIM_TIMER", "none"}}, 16, 5000},
        {"a device that fills each read, 4 bytes every 2 ms",
         {{"TAVLIK_SHIM_POLL", "ready"}, {"TAVLIK_SHIM_READ", "fill"}},
         4,
         2000},
    };
    std::string skipped;
    for (const auto &k : settings) {
        SCOPED_TRACE(k.name);
        std::string path = new_fifo("trickle");
        ASSERT_NE(path, "");
        std::string data = random_bytes(16 * 60, 23); // 300 ms or more
        launch h;
        std::string mark = k.shim.empty() ? "" : preload(h, k.shim);
        if (!k.shim.empty() && mark.empty()) {
            skipped += std::string(k.name) + "; ";
            continue;
        }
        child c = spawn({path}, h);
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (size_t at = 0; at < data.size(); at += k.piece) {
                if (write(fd, data.data() + at, k.piece) != static_cast<ssize_t>(k.piece))
                    break;
                usleep(static_cast<useconds_t>(k.us));
            }
        });
        std::string first = model::lines(data.substr(0, 16));
        std::string got = readsome(c, first.size(), 1000);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        writer.join();
        close(fd);
        result r = finish(c);
        if (!k.shim.empty() && !loaded(mark)) {
            skipped += std::string(k.name) + "; ";
            continue;
        }
        EXPECT_EQ(got, first);
        EXPECT_LT(ms, 200) << "ms until the first line";
        EXPECT_TRUE(same_dump(model::lines(data) + model::done, got + r.out));
    }
    if (!skipped.empty())
        NO_SHIM_SKIP << ": not run: " << skipped;
}

// A line whose bytes come across a second's boundary of the monotonic
// clock is shown as soon as any other, with a timer and without one (where
// the time left is counted on that clock): a sum of seconds and
// nanoseconds gone wrong there would keep it up to a second.
TEST(Streams, LinesAtASecondsBoundaryWaitNoLonger)
{
    POSIX_ONLY("the deadline's timing");
    std::string skipped;
    for (bool timer : {true, false}) {
        SCOPED_TRACE(timer ? "a timer" : "no timer");
        std::string path = new_fifo("boundary");
        ASSERT_NE(path, "");
        launch h;
        std::string mark = timer ? "" : preload(h, {{"TAVLIK_SHIM_TIMER", "none"}});
        if (!timer && mark.empty()) {
            skipped = "no preloaded library here";
            continue;
        }
        child c = spawn({path}, h);
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string data = random_bytes(16, 27);
        // Half a line 5 ms before a second's boundary of the clock that
        // the program counts in, and the rest 2 ms after it: the
        // deadline that the first half started ends across it.
        timespec due;
        clock_gettime(CLOCK_MONOTONIC, &due);
        due.tv_sec += due.tv_nsec >= 990 * 1000 * 1000;
        due.tv_nsec = 995 * 1000 * 1000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        ASSERT_EQ(write(fd, data.data(), 8), 8);
        due.tv_sec++;
        due.tv_nsec = 2 * 1000 * 1000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(write(fd, data.data() + 8, 8), 8);
        std::string line = model::lines(data);
        std::string got = readsome(c, line.size(), 1500);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        EXPECT_LT(ms, 300) << "ms until the line that came across a second's boundary";
        close(fd);
        result r = finish(c);
        if (!timer && !loaded(mark)) {
            skipped = "the program takes no preloaded library";
            continue;
        }
        EXPECT_TRUE(same_dump(model::lines(data) + model::done, got + r.out));
    }
    if (!skipped.empty())
        NO_SHIM_SKIP << ": the rows without a timer were not run: " << skipped;
}

// Lines typed on a terminal, then ^D once at the start of a line: the
// terminal's end of input, which ends the run at once, with no second ^D.
// So too where a tick of the deadline lands as the read that finds the end
// returns (the shim makes one come then): the end is the end, not a late
// read to be tried again.
TEST(Streams, EndOfInputOnATerminalTakesOneCtrlD)
{
    POSIX_ONLY("terminals");
    bool unshimmed = false;
    for (bool tick : {false, true}) {
        SCOPED_TRACE(tick ? "a tick as the end is read" : "as it is");
        terminal t = open_terminal(false);
        ASSERT_GE(t.slave, 0);
        int master = t.master, slave = t.slave;
        const std::string &name = t.name;
        launch h;
        h.session = true;
        std::string mark = tick ? preload(h, {{"TAVLIK_SHIM_READ", "endtick"}}) : "";
        child c = spawn({name}, h);
        const std::string typed = "abcdefghijklmnopq\n";
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        std::string first = model::lines(typed.substr(0, 16));
        std::string got = readsome(c, first.size(), 2000);
        EXPECT_EQ(got, first);
        for (int i = 0; i < 2000 && !asleep(c.pid); i++)
            usleep(1000);
        ASSERT_EQ(write(master, "\x04", 1), 1);
        // The rest within 2 s: a program that waits for a second ^D never ends.
        std::string rest = model::lines(typed).substr(first.size()) + model::done;
        got += readsome(c, rest.size(), 2000);
        bool over = false;
        for (int i = 0; i < 200 && !(over = ended(c)); i++)
            usleep(10 * 1000);
        EXPECT_TRUE(over) << "the run did not end at the first ^D";
        if (!over)
            kill(c.pid, SIGKILL);
        result r = finish(c);
        close(slave);
        close(master);
        if (tick && !loaded(mark)) {
            unshimmed = true;
            continue;
        }
        EXPECT_TRUE(same_dump(model::lines(typed) + model::done, got + r.out));
    }
    if (unshimmed)
        NO_SHIM_SKIP << ": the row with a tick as the end is read was not run";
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
//
// On a busy machine the stream really does stop now and then: the producer
// loses the CPU, or the program does, and its input pipe fills and the
// producer waits.  A short write needs a stretch of the deadline's 10 ms
// with no write, so the test allows one for each pause of the producer
// past 2 ms that it measured itself, and one for each 5 ms that the
// program spent waiting for a CPU (its run-queue time, from
// /proc/PID/schedstat).  On an idle machine that leaves none or one, where
// a tick that broke the writes would make one every 10 ms.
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
            long long pauses = 0; // the producer's, past 2 ms
            if (paced) {
                int fd = open(fifo.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                producer = std::thread([fd, &pauses] {
                    auto last = std::chrono::steady_clock::now();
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
                        auto now = std::chrono::steady_clock::now();
                        pauses += now - last > std::chrono::milliseconds(2);
                        last = now;
                    }
                    close(fd);
                });
            }
            // The program's time waiting for a CPU, in ns, as last seen.
            long long waited = 0;
            auto schedstat = [&] {
                std::istringstream in(slurp("/proc/" + std::to_string(c.pid) + "/schedstat"));
                long long ran = 0, queued = -1;
                if (in >> ran >> queued)
                    waited = queued;
            };
            std::vector<char> buf(1 << 20);
            std::vector<ssize_t> sizes;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            for (int k = 0; k < 16 || (!paced && std::chrono::steady_clock::now() < until); k++) {
                ssize_t got = recv(c.out, buf.data(), buf.size(), 0);
                if (got <= 0)
                    break;
                sizes.push_back(got);
                schedstat();
            }
            if (paced) {
                for (ssize_t got; (got = recv(c.out, buf.data(), buf.size(), 0)) > 0;) {
                    sizes.push_back(got);
                    schedstat();
                }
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
            long long allowed = pauses + waited / 5000000, shorter = 0;
            std::string where;
            for (size_t k = 0; k < sizes.size(); k++)
                if (sizes[k] < 128 * 1024) {
                    shorter++;
                    where += " " + std::to_string(k) + " (" + std::to_string(sizes[k]) + ")";
                }
            EXPECT_LE(shorter, allowed)
                << "writes shorter than the buffer:" << where << "; the producer paused " << pauses
                << " times past 2 ms, the program waited " << waited / 1000000 << " ms for a CPU";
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

} // namespace
