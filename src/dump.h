// SPDX-License-Identifier: MIT
//
// The dump engine: dump.cpp, which holds the dump state and the dump loop,
// and the rooms it includes: the chunk reader (reader.h), a line's
// geometry and its portable body (line.h), the output and the messages
// (output.h), the offset fields (offsets.h) and each CPU's body
// (body_*.h).  The program
// (tavlik.cpp), the tests and the fuzz target all link it; it needs
// nothing but standard C++ and the system services of platform.h.
#ifndef TAVLIK_DUMP_H
#define TAVLIK_DUMP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "portability.h"

// The engine's sizes, which the tests follow.  Writes into a pipe are half
// the pipe's size, so that the dump fills one half while the reader drains
// the other: far faster, when the two run on different cores, than writes
// that fill the pipe and wait for it to empty.  The output pipe of a large
// dump is enlarged to PIPE where the system allows.  A system whose memory
// is tight gives the sizes itself.
enum {
    CHUNK = 16, // bytes a chunk, and so a line
#ifdef PLAT_BLOCKS
    IBLK = plat::IBLK,
    OBLK = plat::OBLK,
    PIPE = 2 * plat::OBLK,
#else
    IBLK = 64 * 1024,   // bytes a read
    OBLK = 128 * 1024,  // bytes a write, give or take a line
    PIPE = 1024 * 1024, // the output pipe's size asked for
#endif
    OMAX = PIPE / 2, // the largest write
    LIVE = 10,       // ms that lines made wait at most for a stream's input
};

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

// The paths that full lines take, a level each: a CPU runs every level up
// to the highest it has, have_simd().  SHUFFLE is SSSE3 on x86 and NEON on
// AArch64; AVX2 takes two lines at a time, AVX512 four.
enum { PORTABLE, SHUFFLE, AVX2, AVX512 };
int have_simd();

// For the tests and the fuzz target: the lines of the n bytes at b as the
// dump loop makes them, the first at offset start (a multiple of 16), into
// out, which holds at least LINEMAX bytes for each line; returns their end.
// Full lines take the path of the level given, or the highest below it
// that this build has.
enum { LINEMAX = 128 };
char *layout(char *out, uint64_t start, const unsigned char *b, size_t n, int level);

#endif
