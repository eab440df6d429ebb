// SPDX-License-Identifier: MIT
//
// MS-DOS form of the system services in platform.h, through int 21h.  The
// code is 16-bit code for a 386 or later (clang -m16); the start-up and
// the pieces of a C library that the engine uses are dos_crt.cpp's.  A
// read cannot be broken off, and there is no pipe to enlarge; names and
// messages are bytes of the code page, with no UTF-8.
#include "platform.h"

#include <cstdint>
#include <cstring>

#include "dos_call.h"

namespace plat {

// ---- The services ------------------------------------------------------------

// The start-up (dos_crt.cpp) has split the command line for main, as a C
// runtime does; DOS has no signals, and its handles are binary.
void start(int &, char **&) {}

size_t growout(size_t)
{
    return 0; // DOS has no pipes: a redirection is a file
}

// The stream of the one file opened: its DOS handle, behind a FILE pointer
// that nothing reads through.
static int fh = -1;

// A character device whose input is at its end, as IOCTL 4400h tells by
// bit 6 clear (NUL, a printer, a serial port with nothing), or the NUL
// device itself (bit 2), is shown as an empty file: DOSBox's NUL and
// printers would otherwise read as zeros without end.  The console, whose
// input is not at its end, is read as the keyboard gives it.
static int atend;

// Whether name is /dev/stdin, in any case, as DOS compares names.
static int isstdin(const char *name)
{
    const char *want = "/dev/stdin";
    for (; *name && *want; name++, want++)
        if ((*name >= 'A' && *name <= 'Z' ? *name + 32 : *name) != *want)
            return 0;
    return *name == *want;
}

// Standard input has no name of its own on DOS: /dev/stdin, as on a Unix
// system, is handle 0, whatever it is: the console, or a file put there
// (COMMAND.COM's pipes are files too).
FILE *openrb(const char *name)
{
    regs r = {0, 0, 0, 0, 0};
    if (!isstdin(name)) {
        r = dos({0x3D00, 0, 0, near(name), 0}); // open, read-only
        if (r.carry)
            return nullptr;
    }
    fh = r.ax;
    regs dev = dos({0x4400, r.ax, 0, 0, 0});
    atend = !dev.carry && (dev.dx & 0x80) && ((dev.dx & 0x04) || !(dev.dx & 0x40));
    return reinterpret_cast<FILE *>(&fh);
}

int handle(FILE *f)
{
    return *reinterpret_cast<int *>(f);
}

// A device (CON, NUL, a serial port) by IOCTL's word, which has no length
// and is read to its end; a file by a seek to its end, and back: what lies
// from where it stands, as standard input may stand past its start.
long long filelength(int handle)
{
    auto h = static_cast<uint16_t>(handle);
    regs dev = dos({0x4400, h, 0, 0, 0});
    if (!dev.carry && (dev.dx & 0x80))
        return 0;
    regs here = dos({0x4201, h, 0, 0, 0});
    regs end = dos({0x4202, h, 0, 0, 0});
    if (here.carry || end.carry)
        return -1;
    dos({0x4200, h, here.dx, here.ax, 0});
    uint32_t at = uint32_t{here.dx} << 16 | here.ax, len = uint32_t{end.dx} << 16 | end.ax;
    return static_cast<long long>(at <= len ? len - at : len);
}

int isdir(int)
{
    return 0; // DOS's open refuses a directory, so no handle is one
}

int isfile(int handle)
{
    regs dev = dos({0x4400, static_cast<uint16_t>(handle), 0, 0, 0});
    return !dev.carry && !(dev.dx & 0x80);
}

// A read of a file never waits, and one of a device (the console, a serial
// port) cannot be broken off: there is no deadline to keep.
void deadline(int) {}

got rdblk(int handle, void *p, size_t n)
{
    if (atend)
        return {0, 0, 0};
    regs r = dos({0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(n), near(p), 0});
    return {r.carry ? -1L : static_cast<long>(r.ax), 0, 0};
}

// No stream here can be waited on.
int waitin(int)
{
    return UNSURE;
}

// Standard output is handle 1, a file when redirected: a write that takes
// less than it is given has found the disk full.
int wrout(const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        regs r = dos({0x4000, 1, static_cast<uint16_t>(n), near(s), 0});
        if (r.carry || r.ax == 0)
            return -1;
        s += r.ax;
        n -= r.ax;
    }
    return 0;
}

// Names are bytes of the code page, never UTF-8.
int utf8()
{
    return 0;
}

} // namespace plat
