// SPDX-License-Identifier: MIT
//
// Preloaded into the program (LD_PRELOAD) by the end-to-end tests, to make
// what no input can make on demand: writes that take less than they are
// given, and a file that grows between its open and its first read.
//
//     TAVLIK_SHIM_MARK=PATH    created when the shim is loaded, so that a
//                              test can tell a build that takes no preload
//                              (a static one) from one that passed
//     TAVLIK_SHIM_WRITE=one    every write to standard output takes 1 byte
//     TAVLIK_SHIM_WRITE=most   the first write takes all but its last byte
//     TAVLIK_SHIM_GROW=N       N bytes are appended to the file read,
//                              before its first read
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using io = ssize_t (*)(int, void *, size_t);
using wio = ssize_t (*)(int, const void *, size_t);

const char *setting(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

__attribute__((constructor)) void loaded()
{
    const char *mark = getenv("TAVLIK_SHIM_MARK");
    if (mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
            close(fd);
    }
}

} // namespace

extern "C" ssize_t write(int fd, const void *p, size_t n)
{
    static wio next = reinterpret_cast<wio>(dlsym(RTLD_NEXT, "write"));
    static int writes;
    if (fd == STDOUT_FILENO && n > 1) {
        const char *how = setting("TAVLIK_SHIM_WRITE");
        if (strcmp(how, "one") == 0)
            n = 1;
        else if (strcmp(how, "most") == 0 && writes++ == 0)
            n -= 1;
    }
    return next(fd, p, n);
}

extern "C" ssize_t read(int fd, void *p, size_t n)
{
    static io next = reinterpret_cast<io>(dlsym(RTLD_NEXT, "read"));
    static int reads;
    long grow = strtol(setting("TAVLIK_SHIM_GROW"), nullptr, 10);
    if (grow > 0 && reads++ == 0) {
        char path[64], name[4096];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ssize_t k = readlink(path, name, sizeof name - 1);
        if (k > 0) {
            name[k] = '\0';
            int out = open(name, O_WRONLY | O_APPEND);
            static wio put = reinterpret_cast<wio>(dlsym(RTLD_NEXT, "write"));
            for (long i = 0; out >= 0 && i < grow; i++)
                put(out, "+", 1);
            if (out >= 0)
                close(out);
        }
    }
    return next(fd, p, n);
}
