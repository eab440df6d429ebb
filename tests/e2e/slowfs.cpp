// SPDX-License-Identifier: MIT
//
// A FUSE file system of one file whose reads stall, for the end-to-end
// tests: a network or FUSE file of known length that gives its first bytes
// at once and the rest only after a wait, as sshfs or a stalling server
// does.  Its reads bypass the page cache (direct_io), so that a read
// returns what the file system gave, as it gave it.
//
//     slowfs MOUNTPOINT SIZE FIRST MS [pieces | interrupts]
//
// serves MOUNTPOINT/file, SIZE bytes (byte i is i * 7 >> 3, cut to 8 bits):
// a read within the first FIRST bytes gets at most those at once; a read
// past them waits MS ms first.  With "pieces", the file reports a size of
// 0, as /proc files do, and is read to its end, and each read past the
// first bytes brings FIRST bytes at most, after its wait: a file that hands
// out its bytes in pieces, MS ms apart.  Interrupts are ignored, as
// libfuse's servers mostly do: no signal breaks off a read that waits;
// with "interrupts", a read that waits answers one with EINTR, as network
// file systems do, when the reader is stopped and continued (^Z, fg).  It
// runs until unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long long size, first, stall_ms;
bool pieces;     // reports a size of 0, and hands out FIRST bytes a read
bool interrupts; // a read that waits ends with EINTR when interrupted

int getattr(const char *path, struct stat *st, fuse_file_info *)
{
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/file") != 0)
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = pieces ? 0 : size;
    return 0;
}

int open(const char *path, fuse_file_info *fi)
{
    if (strcmp(path, "/file") != 0)
        return -ENOENT;
    fi->direct_io = 1;
    return 0;
}

int read(const char *, char *buf, size_t n, off_t at, fuse_file_info *)
{
    if (at >= size)
        return 0;
    for (long long waited = 0; at >= first && waited < stall_ms; waited += 10) {
        usleep(10 * 1000);
        if (interrupts && fuse_interrupted())
            return -EINTR;
    }
    long long end = at + static_cast<long long>(n);
    if (at < first && end > first)
        end = first;
    if (pieces && at >= first && end > at + first)
        end = at + first;
    if (end > size)
        end = size;
    for (long long i = at; i < end; i++)
        buf[i - at] = static_cast<char>(i * 7 >> 3);
    return static_cast<int>(end - at);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6)
        return 2;
    pieces = argc == 6 && strcmp(argv[5], "pieces") == 0;
    interrupts = argc == 6 && strcmp(argv[5], "interrupts") == 0;
    size = atoll(argv[2]);
    first = atoll(argv[3]);
    stall_ms = atoll(argv[4]);
    fuse_operations ops = {};
    ops.getattr = getattr;
    ops.open = open;
    ops.read = read;
    // One thread, but where an interrupt must reach a read that waits: the
    // kernel's interrupt is a request of its own, which one thread would
    // take only once that read has ended.  libfuse passes it on to the
    // read's thread as SIGUSR1 (fuse_config's intr_signal), whose handler
    // it installs only where intr is set at the start: here, set once the
    // file system starts, it is the handler below, which does nothing.
    if (interrupts) {
        ops.init = [](fuse_conn_info *, fuse_config *cfg) -> void * {
            cfg->intr = 1;
            return nullptr;
        };
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, nullptr);
    }
    char name[] = "slowfs", fg[] = "-f", single[] = "-s";
    char *args[] = {name, fg, argv[1], interrupts ? nullptr : single, nullptr};
    return fuse_main(interrupts ? 3 : 4, args, &ops, nullptr);
}
