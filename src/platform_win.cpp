// SPDX-License-Identifier: MIT
//
// Windows form of the system services in platform.h.  Standard output stays
// in the C runtime's text mode, which writes every "\n" as CR LF; input is
// read in binary.  There is no broken-pipe signal: a reader that goes away
// makes the write fail.
#include "platform.h"

#include <climits>
#include <cstdlib>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace plat {

// The command line in UTF-8.  It holds at most 32767 UTF-16 units, each of
// which makes at most three bytes, and so at most 16384 arguments.
enum { CMDMAX = 32768 };
static char argtext[3 * CMDMAX + CMDMAX];
static char *argvec[CMDMAX / 2 + 1];
static wchar_t wname[CMDMAX]; // a name to open, back in UTF-16

size_t start(int &argc, char **&argv, size_t)
{
    // The runtime's own arguments are in the user's code page, which cannot
    // hold every name; the wide command line can.  Should it fail, they are
    // kept as they are.
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w)
        return 0;
    int k = 0;
    for (size_t at = 0; k < n && k < CMDMAX / 2; k++) {
        int len = WideCharToMultiByte(CP_UTF8, 0, w[k], -1, argtext + at,
                                      static_cast<int>(sizeof argtext - at), nullptr, nullptr);
        if (len <= 0)
            break;
        argvec[k] = argtext + at;
        at += static_cast<size_t>(len);
    }
    LocalFree(w);
    if (k == n) {
        argvec[k] = nullptr;
        argc = n;
        argv = argvec;
    }
    return 0; // the runtime's pipes have a size of their own
}

FILE *openrb(const char *name)
{
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, CMDMAX) <= 0)
        return nullptr;
    return _wfopen(wname, L"rb");
}

int handle(FILE *f)
{
    return _fileno(f);
}

long long filelength(int handle)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // Pipes and character devices (the console, NUL) are read to their end.
    if (GetFileType(h) != FILE_TYPE_DISK)
        return 0;
    return _filelengthi64(handle);
}

int isdir(int handle)
{
    struct _stati64 st;
    return _fstati64(handle, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

long rdblk(int handle, void *p, size_t n)
{
    return _read(handle, p, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

int wrout(const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        // The count written is that of the bytes taken from s, before the
        // CRs that text mode adds.
        int put = _write(1, s, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
        if (put <= 0)
            return -1;
        size_t k = static_cast<size_t>(put) < n ? static_cast<size_t>(put) : n;
        s += k;
        n -= k;
    }
    return 0;
}

void quit(int status)
{
    _exit(status);
}

} // namespace plat
