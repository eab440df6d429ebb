// SPDX-License-Identifier: MIT
//
// End-to-end tests of reads that deliver less than asked, or fail.
#include "e2e.h"

namespace {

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
    EXPECT_TRUE(same_dump(want, got)) << "within 5 s";
}

// Which failed reads are a record device's refusal: EINVAL alone, which
// the reader answers with a read of a block (a record device turns down a
// read too small for its record); any other error is reported after the
// lines read before it, not retried and hidden (a network or FUSE file's
// ETIMEDOUT, ECONNRESET, EOVERFLOW, EIO).  The second read fails, once.
TEST(Reads, OnlyEinvalIsARefusal)
{
    std::string data = random_bytes(100000, 30);
    std::string name = fixture("failsonce", data);
    for (const char *e : {"EINVAL", "EIO", "ETIMEDOUT", "EOVERFLOW", "ECONNRESET", "EPERM"}) {
        SCOPED_TRACE(e);
        bool refusal = strcmp(e, "EINVAL") == 0;
        result r;
        if (!run_shimmed({name}, {{"TAVLIK_SHIM_READ", std::string("once:") + e}}, r))
            NO_SHIM_SKIP;
        std::string want =
            refusal ? model::lines(data) + model::done
                    : model::lines(data.substr(0, 65536)) + model::cant_read(name) + model::done;
        EXPECT_TRUE(same_dump(want, r.out));
        EXPECT_EQ(r.status, refusal ? 0 : 1);
    }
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

// A terminal whose other end goes away after 21 bytes: the read after them
// fails.  The program leads a session of its own, so a terminal that it took
// as its controlling terminal would kill it by the hang-up instead.
TEST(Reads, ReadFailingAfterDataKeepsTheLinesShown)
{
    POSIX_ONLY("terminals");
    // Its other side held open, so that the bytes wait in the terminal
    // until the program has opened it.
    terminal t = open_terminal(true);
    ASSERT_GE(t.slave, 0);
    int master = t.master, slave = t.slave;
    const std::string &name = t.name;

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
    EXPECT_TRUE(same_dump(model::lines(data) + model::cant_read(name) + model::done, head + r.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// A FUSE file system of tests/e2e/slowfs.cpp, mounted for a test and
// unmounted when it ends; file is empty where it could not be mounted
// here (not built, no /dev/fuse, no mount), and why says why.
struct slowfs {
    std::string file, why;
    std::string mnt = scratch() + "/fuse";
    pid_t fs = -1;

    // mode: nullptr, "pieces" or "interrupts", as slowfs.cpp says.
    slowfs(long long size, long long first, int ms, const char *mode)
    {
#ifndef TAVLIK_SLOWFS
        (void)size, (void)first, (void)ms, (void)mode;
        why = "built without libfuse 3 (Debian: fuse3 libfuse3-dev pkg-config)";
#else
        int dev = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (dev < 0) {
            why = std::string("/dev/fuse cannot be opened here: ") + strerror(errno);
            return;
        }
        close(dev);
        mkdir(mnt.c_str(), 0700);
        fs = fork();
        if (fs == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(TAVLIK_SLOWFS, "slowfs", mnt.c_str(), std::to_string(size).c_str(),
                  std::to_string(first).c_str(), std::to_string(ms).c_str(), mode,
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string f = mnt + "/file";
        struct stat st = {};
        long long want = mode && strcmp(mode, "pieces") == 0 ? 0 : size;
        for (int i = 0; i < 200 && (stat(f.c_str(), &st) != 0 || st.st_size != want); i++)
            usleep(10 * 1000);
        if (fs > 0 && stat(f.c_str(), &st) == 0 && st.st_size == want)
            file = f;
        else
            why = "the FUSE file system could not be mounted here";
#endif
    }
    ~slowfs()
    {
        if (fs <= 0)
            return;
        pid_t u = fork();
        if (u == 0) {
            execlp("fusermount3", "fusermount3", "-u", mnt.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        waitpid(u, nullptr, 0);
        kill(fs, SIGTERM);
        waitpid(fs, nullptr, 0);
    }
    slowfs(const slowfs &) = delete;
    slowfs &operator=(const slowfs &) = delete;
};

// Byte i of slowfs's file.
std::string slowfs_data(long long size)
{
    std::string data;
    for (long long i = 0; i < size; i++)
        data += static_cast<char>(i * 7 >> 3);
    return data;
}

// A FUSE file (tests/e2e/slowfs.cpp) that gives its first 2 KiB at once and
// stalls 1 s before the rest, as a network file system's server may: the
// lines of the first bytes are out before the stall ends, and the whole
// dump is exact.  Needs libfuse 3 at build time and a FUSE mount here.
TEST(Reads, StallingFuseFileShowsItsFirstLinesAtOnce)
{
    POSIX_ONLY("FUSE");
    const long long size = 10048, first = 2048;
    slowfs fs(size, first, 1000, nullptr);
    if (fs.file.empty())
        GTEST_SKIP() << fs.why;
    std::string data = slowfs_data(size);
    child c = spawn({fs.file});
    std::string lines = model::lines(data.substr(0, first));
    // Before the stall ends, with room for a loaded machine.
    std::string got = readsome(c, lines.size(), 800);
    result r = finish(c);
    EXPECT_EQ(got, lines) << "the lines of the first bytes before the stall ended";
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_dump(model::lines(data) + model::done, got + r.out));
}

// A FUSE file whose server answers an interrupt of a stalled read with
// EINTR, as network file systems do, and the program stopped and continued
// during the stall (^Z, fg): the read is made again, and the whole file is
// dumped, status 0.
TEST(Reads, StalledReadThatAStopEndsIsMadeAgain)
{
    POSIX_ONLY("FUSE");
    const long long size = 10048, first = 2048;
    slowfs fs(size, first, 1000, "interrupts");
    if (fs.file.empty())
        GTEST_SKIP() << fs.why;
    std::string data = slowfs_data(size);
    child c = spawn({fs.file});
    std::string got = readsome(c, model::lines(data.substr(0, first)).size(), 800);
    kill(c.pid, SIGSTOP);
    usleep(50 * 1000);
    kill(c.pid, SIGCONT);
    result r = finish(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_dump(model::lines(data) + model::done, got + r.out));
}

// A FUSE file of size 0, as /proc files report, read to its end, whose
// bytes come in pieces of 1000 a second apart, its server deaf to
// interrupts, as /proc/kmsg and tracefs's trace_pipe hand out theirs: each
// piece's lines are out before the next piece comes, and the dump is
// exact.  (A test reading /proc/kmsg itself would take records from the
// system's logger.)
TEST(Reads, FuseFileOfSizeZeroShowsEachPieceAsItComes)
{
    POSIX_ONLY("FUSE");
    const long long size = 4000, piece = 1000;
    slowfs fs(size, piece, 1000, "pieces");
    if (fs.file.empty())
        GTEST_SKIP() << fs.why;
    std::string data = slowfs_data(size);
    child c = spawn({fs.file});
    std::string got;
    for (long long k = 1; k < size / piece; k++) {
        // The whole lines of the first k pieces, before the next piece
        // comes: the first at once, each later one a second after the one
        // before, whose lines came as it did.
        std::string lines = model::lines(data.substr(0, static_cast<size_t>(k * piece / 16 * 16)));
        got += readsome(c, lines.size() - got.size(), k == 1 ? 800 : 1800);
        EXPECT_EQ(got, lines) << "the lines of the first " << k << " pieces before the next";
    }
    result r = finish(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_dump(model::lines(data) + model::done, got + r.out));
}

} // namespace
