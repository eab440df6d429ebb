// SPDX-License-Identifier: MIT
//
// A FUSE file system of one file whose reads stall, for the end-to-end
// tests: a network or FUSE file of known length that gives its first bytes
// at once and the rest only after a wait, as sshfs or a stalling server
// does.  Its reads bypass the page cache (direct_io), so that a read
// returns what the file system gave, as it gave it.
//
//     slowfs MOUNTPOINT SIZE FIRST MS [pieces]
//
// serves MOUNTPOINT/file, SIZE bytes (byte i is i * 7 >> 3, cut to 8 bits):
// a read within the first FIRST bytes gets at most those at once; a read
// past them waits MS ms first.  With "pieces", the file reports a size of
// 0, as /proc files do, and is read to its end, and each read past the
// first bytes brings FIRST bytes at most, after its wait: a file that hands
// out its bytes in pieces, MS ms apart.  Interrupts are ignored, as
// libfuse's servers mostly do: no signal breaks off a read that waits.  It
// runs until unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long long size, first, stall_ms;
bool pieces; // reports a size of 0, and hands out FIRST bytes a read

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
    if (at >= first)
        usleep(static_cast<useconds_t>(stall_ms * 1000));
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
    size = atoll(argv[2]);
    first = atoll(argv[3]);
    stall_ms = atoll(argv[4]);
    fuse_operations ops = {};
    ops.getattr = getattr;
    ops.open = open;
    ops.read = read;
    char name[] = "slowfs", fg[] = "-f", single[] = "-s";
    char *args[] = {name, fg, single, argv[1], nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
