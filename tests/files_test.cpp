// SPDX-License-Identifier: MIT
//
// End-to-end tests of files that change during the dump, and files past 4 GiB.
#include "e2e.h"

namespace {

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

} // namespace
