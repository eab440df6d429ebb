// SPDX-License-Identifier: MIT
//
// The dump engine, in dump.cpp: the dump state, the chunk reader, the line
// layout, the output buffer and the dump loop.  The program (tavlik.cpp),
// the line tests and the fuzz target all link it; it needs nothing but
// standard C++ and the system services of platform.h.
#ifndef TAVLIK_DUMP_H
#define TAVLIK_DUMP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The dump state, shared by the whole run.  main sets infile and flngth
// after the open; the chunk reader keeps the rest.
extern FILE *infile;    // the file being dumped, open for reading in binary
extern uint64_t flngth; // its length at the open; UINT64_MAX: a stream, read to its end
extern uint64_t flpos;  // bytes handed out so far: the offset just past the chunk in hand
extern uint16_t rhs;    // bytes in the chunk in hand, 1 to 16
// The chunk in hand, in inbuf[0..rhs).  Twenty bytes: a chunk's sixteen
// and four that nothing reads or writes, so a whole 16-byte copy of a
// chunk always lands inside.
extern unsigned char inbuf[20];
extern int rderr; // a read failed: the bytes before it were the last shown

// Shows the whole file from its start, one line per 16-byte chunk, and
// returns 1: the end of the file, or of an output that takes no more.
int do_it();

// Writes a message, every "\n" as the platform's line end.  Its one %s, if
// any, is arg, with every control character shown as '?'.
void say(const char *fmt, const char *arg = "");

// Writes out what the output buffer holds: 0, or -1 once any write of the
// run has failed (from then on nothing more is written).
int flushout();

// For the tests and the fuzz target: the lines of the n bytes at b as the
// dump writes them, the first at offset start (a multiple of 16), into out,
// which holds at least LINEMAX bytes for each line; returns their end.
// Full lines take the path simd names: 0 portable, 1 the 16-byte
// shuffles, 2 AVX2's 32-byte ones, two lines at a time; have_simd() is the
// highest this CPU runs.
enum { LINEMAX = 128 };
char *layout(char *out, uint64_t start, const unsigned char *b, size_t n, int simd);
int have_simd();

#endif
