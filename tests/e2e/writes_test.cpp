// SPDX-License-Identifier: MIT
//
// End-to-end tests of output that cannot be written, or takes its bytes slowly, and the sizes of
// the writes.
#include "e2e.h"

namespace {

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
    EXPECT_TRUE(same_dump(want.substr(0, got.size()), got))
        << "what was written is the dump's start";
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
    EXPECT_TRUE(same_dump(model::lines(data) + model::done, out + r.out));
    if (w >= 0) {
        EXPECT_LE(w, 5000) << "write calls";
    }
}

// A reader of the output that stops (a pager left on one screen): while the
// program waits in a write, nothing wakes it, with a stream as its input
// (/dev/zero, whose reads run under the deadline) as with a file.
TEST(Writes, BlockedOutputCostsNoWakeUps)
{
    POSIX_ONLY("counts of wake-ups");
    NEEDS("/dev/zero");
    child c = spawn({"/dev/zero"});
    std::string first = readsome(c, 4096); // it runs, then fills the pipe
    usleep(200 * 1000);
    costs before = count(c);
    usleep(500 * 1000);
    costs after = count(c);
    // Ended while its output is still open, so that no broken pipe comes
    // first (an emulator passes the signal on only as the write returns).
    kill(c.pid, SIGTERM);
    result r = finish(c);
    EXPECT_TRUE(
        same_dump(model::lines(std::string(4096 / 80 * 16 + 16, '\0')).substr(0, 4096), first));
    EXPECT_EQ(r.status, 128 + SIGTERM);
    if (before.wakes < 0 || after.wakes < 0)
        GTEST_SKIP() << "this system does not count a process's wake-ups";
    EXPECT_LE(after.wakes - before.wakes, 5) << "wake-ups in 0.5 s of a blocked write";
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
        if (k.grows && (geteuid() == 0 || pipe_max() >= PIPE))
            EXPECT_EQ(now, PIPE)
                << "a 64 MiB dump, where the system allows the pipe size asked for";
        else if (k.grows)
            EXPECT_GT(now, dflt)
                << "a 64 MiB dump, where the system allows less than the size asked for";
        else
            EXPECT_EQ(now, dflt) << k.args.size() << " arguments";
    }
    // A small stream that pauses: its lines go out early, at the pause,
    // which is no full buffer.
    std::string path = new_fifo("small-stream");
    ASSERT_NE(path, "");
    child c = spawn({path});
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string data = random_bytes(39, 19);
    ASSERT_EQ(write(fd, data.data(), data.size()), 39);
    std::string early = model::lines(data.substr(0, 32));
    EXPECT_EQ(readsome(c, early.size(), 2000), early);
    int now = fcntl(c.out, F_GETPIPE_SZ);
    close(fd);
    finish(c);
    EXPECT_EQ(now, dflt) << "39 bytes of a stream, then a pause";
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
    } cases[] = {{"a pipe", pipe(0, nullptr), OMAX, PIPE},
                 {"a pipe of 2 MiB", pipe(2 << 20, nullptr), OMAX, 2 << 20},
                 {"a file", file, OBLK, 0},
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

} // namespace
