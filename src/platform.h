// SPDX-License-Identifier: MIT
//
// The few services the dump needs from the system underneath it, in one
// form for POSIX systems (platform_posix.cpp), one for Windows
// (platform_win.cpp) and one for MS-DOS (platform_dos.cpp).  Their names
// live in a namespace of their own: the Windows C runtime has a filelength
// of its own, 32-bit.  What else differs by system (the line end, the
// buffers' sizes on DOS, the C library each has) is portability.h's.
#ifndef TAVLIK_PLATFORM_H
#define TAVLIK_PLATFORM_H

#include <cstddef>
#include <cstdio>

namespace plat {

// Called first thing.  Gets the arguments in UTF-8 (Windows hands them over
// in the user's code page otherwise), makes a reader that goes away end the
// run by the broken-pipe signal where there is one, makes a file-size limit
// on the output fail the write instead of killing the process, and puts
// standard output in binary mode: the program makes its own line ends.
void start(int &argc, char **&argv);

// When standard output is a pipe, enlarges it towards most bytes where the
// system allows, and returns its size; otherwise 0.
size_t growout(size_t most);

// fopen(name, "rb") for a name in UTF-8, except that a terminal opened this
// way never becomes the controlling terminal.  Called once: the stream may
// be one the C library has ready (on POSIX systems, standard input's, the
// file put in its place).
FILE *openrb(const char *name);

// The handle number underneath the stream f.
int handle(FILE *f);

// Length in bytes of the open file behind handle, or -1 on failure; the
// file position is not moved.  Anything but a regular file (a pipe, a FIFO,
// a terminal, a device) has no length known up front and reports 0, as the
// files under /proc do.
long long filelength(int handle);

// Nonzero when handle is a directory: it opens, but holds no bytes to show.
int isdir(int handle);

// Nonzero when handle is a regular file, not a pipe, a terminal or a
// device.  One with no length up front (a /proc or /sys file, /proc/kmsg, a
// FUSE file of size 0) is read as a stream, but its reads take no notice of
// the deadline: a read returns what the file has, or waits for its bytes,
// and is never late.
int isfile(int handle);

// Starts a deadline: once ms milliseconds have passed, and every ms after,
// a read of a stream that waits gives up, or returns what it has, as late.
// 0 stops it.  A read of a disk file, or of a stream with data ready when
// the deadline passes outside a read, is never late.  Whatever timer and
// alarm signal the process was started with are left to do what the
// caller meant.
void deadline(int ms);

// What one read brought: n bytes, 0 at the end of the data (or when it gave
// up with nothing), -1 when the read failed; late when the deadline passed
// while it waited, whether it gave up with nothing or returned what it had
// by then; refused when a device turned down a read of that size (EINVAL:
// /dev/kmsg and the input-event devices hand out whole records, and
// refuse a read too small for the next one), which is then no failure.
struct got {
    long n;
    int late;
    int refused;
};
got rdblk(int handle, void *p, size_t n);

// How a stream's read may wait once the lines made are out, with no
// deadline.  RETURNS: the kind of stream returns what it has as soon as it
// has any (a pipe, a FIFO, a socket, a terminal), so a read of any size may
// simply wait.  READY: it has waited until the system said that a read has
// something to give, bytes or the end; a device that fills each read
// (/dev/hwrng) says so, and still holds the read until it has the whole
// request.  UNSURE: the system cannot be asked.
enum { UNSURE, READY, RETURNS };
int waitin(int handle);

// Writes all n bytes to standard output: 0, or -1 when the output cannot
// take them.  On a Windows console, which shows text in its own code page,
// the bytes are taken as UTF-8.
int wrout(const void *p, size_t n);

// Nonzero when the user's locale reads text as UTF-8, which decides what a
// terminal takes for a control character; asked only when a name is echoed.
int utf8();

} // namespace plat

#endif
