// SPDX-License-Identifier: MIT
//
// Windows form of the system services in platform.h.  Standard output is in
// binary mode, as input is: the program makes its own CR LF.  There is no
// broken-pipe signal: a reader that goes away makes the write fail.
#include "platform.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Standard output when it is a console, which shows bytes in its own code
// page (437 or 850, seldom UTF-8); nullptr otherwise.
static HANDLE console;

void start(int &argc, char **&argv)
{
    _setmode(1, _O_BINARY);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        console = out;

    // The runtime's own arguments are in the user's code page, which cannot
    // hold every name; the wide command line can.  Should it fail, they are
    // kept as they are.
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w)
        return;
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
}

size_t growout(size_t)
{
    return 0; // the runtime's pipes have a size of their own
}

// Windows refuses a path of MAX_PATH characters or more unless it is in its
// \\?\ form, which takes a full path as it stands (no / for \, no . or
// ..): such a name is made full first, and then prefixed.  The manifest's
// longPathAware would need the system's registry switch as well.  Shorter
// names, device names (NUL, CON) and names already in that form are opened
// as given.
static wchar_t wlong[8 + CMDMAX]; // room for \\?\UNC\ before the full path

static const wchar_t *longform(const wchar_t *name)
{
    wchar_t *full = wlong + 8;
    DWORD n = GetFullPathNameW(name, CMDMAX, full, nullptr);
    if (n < MAX_PATH || n >= CMDMAX)
        return name;
    if (full[0] == L'\\' && full[1] == L'\\') {
        if (full[2] == L'?' || full[2] == L'.')
            return name;
        // \\server\share\... as \\?\UNC\server\share\...
        memcpy(full - 6, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
        return full - 6;
    }
    memcpy(full - 4, L"\\\\?\\", 4 * sizeof(wchar_t));
    return full - 4;
}

// Standard input has no name of its own here: /dev/stdin, as on a Unix
// system (in any case, as Windows compares names), is the standard input
// handle, in binary, whatever it is: a pipe, the console, a file put there.
FILE *openrb(const char *name)
{
    if (_stricmp(name, "/dev/stdin") == 0) {
        if (_setmode(_fileno(stdin), _O_BINARY) < 0)
            return nullptr;
        return stdin;
    }
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, CMDMAX) <= 0)
        return nullptr;
    return _wfopen(longform(wname), L"rb");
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
    // A file is read from where it stands: standard input's may stand past
    // its start.
    long long len = _filelengthi64(handle), at = _telli64(handle);
    return len >= 0 && at > 0 && at <= len ? len - at : len;
}

int isdir(int handle)
{
    struct _stati64 st;
    return _fstati64(handle, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

int isfile(int handle)
{
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(handle))) == FILE_TYPE_DISK;
}

// A read cannot be broken off here, so a read of a stream under a deadline
// begins only once it has data.  A pipe is asked for it each millisecond or
// so until the time is up.  A console, a serial port, NUL, and a pipe that
// cannot be asked (a broken one, or a Unix FIFO under wine) cannot be asked
// cheaply: their reads give up at once, and the next read after that waits.
static int interval;     // the deadline's interval in ms; 0: none runs
static ULONGLONG expiry; // when the next read gives up

void deadline(int ms)
{
    interval = ms;
    expiry = GetTickCount64() + static_cast<ULONGLONG>(ms);
}

static int ready(HANDLE h)
{
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: return 1;
    case FILE_TYPE_PIPE:
        for (;;) {
            DWORD avail = 0;
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr))
                return 0;
            if (avail > 0)
                return 1;
            if (GetTickCount64() >= expiry)
                return 0;
            Sleep(1);
        }
    default: return 0;
    }
}

got rdblk(int handle, void *p, size_t n)
{
    if (interval && !ready(reinterpret_cast<HANDLE>(_get_osfhandle(handle)))) {
        expiry = GetTickCount64() + static_cast<ULONGLONG>(interval);
        return {0, 1, 0};
    }
    return {_read(handle, p, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX)), 0, 0};
}

// Neither a console nor an anonymous pipe can be waited on for input here.
int waitin(int)
{
    return UNSURE;
}

// A console takes UTF-16, converted from the UTF-8 a piece at a time.  A
// piece ends on a whole character: one cut by the end of a write waits in
// carry for the next.
enum { PIECE = 8192 };
static char carry[3];
static size_t ncarry;
static wchar_t wout[sizeof carry + PIECE];

// The end of the last whole UTF-8 character in b[0..len).
static size_t whole(const char *b, size_t len)
{
    size_t i = len;
    while (i > 0 && len - i < 3 && (b[i - 1] & 0xC0) == 0x80)
        i--;
    if (i == 0)
        return len;
    unsigned char c = static_cast<unsigned char>(b[i - 1]);
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len - (i - 1) < need ? i - 1 : len;
}

static int toconsole(const char *s, size_t n)
{
    char piece[sizeof carry + PIECE];
    while (n > 0) {
        size_t k = n < size_t{PIECE} ? n : size_t{PIECE};
        memcpy(piece, carry, ncarry);
        memcpy(piece + ncarry, s, k);
        size_t len = ncarry + k, end = whole(piece, len);
        s += k;
        n -= k;
        ncarry = len - end;
        memcpy(carry, piece + end, ncarry);
        int w = MultiByteToWideChar(CP_UTF8, 0, piece, static_cast<int>(end), wout,
                                    static_cast<int>(sizeof wout / sizeof wout[0]));
        for (int at = 0; at < w;) {
            DWORD put = 0;
            if (!WriteConsoleW(console, wout + at, static_cast<DWORD>(w - at), &put, nullptr) ||
                put == 0)
                return -1;
            at += static_cast<int>(put);
        }
    }
    return 0;
}

int wrout(const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    if (console)
        return toconsole(s, n);
    while (n > 0) {
        int put = _write(1, s, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
        if (put <= 0)
            return -1;
        s += put;
        n -= static_cast<size_t>(put);
    }
    return 0;
}

// Names come from UTF-16 and so are always well-formed UTF-8, and the
// output is UTF-8: a console gets it as UTF-16, a pipe or file as it is.
int utf8()
{
    return 1;
}

} // namespace plat
