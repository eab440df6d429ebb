// SPDX-License-Identifier: MIT
//
// End-to-end tests of files that change during the dump, files past 4 GiB,
// and the program file's own pages: its RELRO range read-only while it runs.
#include "e2e.h"

#include <cstring>
#include <elf.h>
#include <sys/sysmacros.h>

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
    EXPECT_TRUE(same_dump(model::lines(data.substr(0, cut)) + model::done, head + r.out));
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
    EXPECT_TRUE(same_dump(model::lines(data.substr(0, shown)), body)) << "shown: " << shown;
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
        EXPECT_TRUE(same_dump(model::lines(data) + model::done, head + r.out));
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

// ---- The program's own file -------------------------------------------------

namespace {

// The range of a 64-bit ELF program that its headers say is read-only once
// it is relocated (PT_GNU_RELRO), and where its first segment lies: false
// for any other file (a script that wraps the program, a Windows build).
bool relro_of(const std::string &elf, Elf64_Addr &first, Elf64_Addr &from, Elf64_Addr &to)
{
    Elf64_Ehdr eh;
    if (elf.size() < sizeof eh || elf.compare(0, 4, ELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS64)
        return false;
    memcpy(&eh, elf.data(), sizeof eh);
    bool found = false, load = false;
    for (size_t i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        if (eh.e_phoff + (i + 1) * sizeof ph > elf.size())
            return false;
        memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD && !load) {
            first = ph.p_vaddr;
            load = true;
        }
        if (ph.p_type == PT_GNU_RELRO) {
            from = ph.p_vaddr;
            to = ph.p_vaddr + ph.p_memsz;
            found = true;
        }
    }
    return found && load;
}

} // namespace

// What the program's headers promise, the running program keeps: its RELRO
// range is mapped read-only, whoever applies it (the dynamic loader, glibc's
// static start-up, or the program itself where musl's applies nothing).
TEST(Program, RelroRangeIsReadOnlyWhileItRuns)
{
    POSIX_ONLY("ELF programs");
    NEEDS("/proc/self/maps");
    Elf64_Addr first = 0, from = 0, to = 0;
    if (!relro_of(slurp(tavlik()), first, from, to))
        GTEST_SKIP() << tavlik() << " is no 64-bit ELF program with a RELRO range";
    std::string path = new_fifo("relro");
    ASSERT_NE(path, "");
    child c = spawn({path});
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 2000 && !asleep(c.pid); i++)
        usleep(1000);
    std::string maps = slurp("/proc/" + std::to_string(c.pid) + "/maps");
    close(fd);
    finish(c);
    // The program's own mappings, by its file's device and inode.
    struct stat st;
    ASSERT_EQ(stat(tavlik(), &st), 0);
    struct map {
        unsigned long long lo, hi, off;
        std::string perms;
    };
    std::vector<map> own;
    std::istringstream lines(maps);
    for (std::string line; std::getline(lines, line);) {
        map m;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        char perms[8] = {};
        if (sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &m.lo, &m.hi, perms, &m.off, &maj,
                   &min, &ino) == 7 &&
            ino == st.st_ino && makedev(maj, min) == st.st_dev) {
            m.perms = perms;
            own.push_back(m);
        }
    }
    ASSERT_FALSE(own.empty()) << "no mapping of " << tavlik() << " in:\n" << maps;
    const unsigned long long page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    unsigned long long bias = own[0].lo - (first & ~(page - 1));
    unsigned long long lo = (bias + from) & ~(page - 1), hi = (bias + to) & ~(page - 1);
    ASSERT_LT(lo, hi) << "a RELRO range of less than a page";
    for (unsigned long long at = lo; at < hi; at += page) {
        bool mapped = false;
        for (const map &m : own)
            if (m.lo <= at && at < m.hi) {
                mapped = true;
                EXPECT_EQ(m.perms.substr(0, 3), "r--") << "the RELRO page at " << std::hex << at;
            }
        EXPECT_TRUE(mapped) << "the RELRO page at " << std::hex << at << " is not the file's";
    }
}
