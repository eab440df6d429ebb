// SPDX-License-Identifier: MIT
//
// The dump engine's one translation unit: the dump state, the dump loop
// (do_it), and the table of the paths that full lines take, over the rooms
// it includes, each the engine's and no other file's:
//
//     cpu.h       the CPU's test, its code's marks, PATHS: the paths' table
//     reader.h    the deadline and the chunk reader, read_it
//     line.h      a line's geometry, its portable body, and what every
//                 CPU's body keeps
//     output.h    the output buffer and the messages
//     offsets.h   the offset fields, from their template
//     body_ssse3.h, body_avx2.h, body_avx512.h, body_neon.h
//                 each CPU's path
//
// Each room uses only those above it, as the includes below run.  Data
// flows one way: the reader reads, the loop makes lines, the output
// writes.  What a line looks like is shown at the top of tavlik.cpp; what
// differs by system and compiler is portability.h's.

#include <cstdint>
#include <cstring>

#include "dump.h"
#include "platform.h"
#include "portability.h"

// ---- Dump state ------------------------------------------------------------

// What each holds is said in dump.h.  inbuf is aligned so that a chunk is
// one aligned 16-byte load.
FILE *infile;
uint64_t flngth;
uint64_t flpos;
uint16_t rhs;
alignas(16) unsigned char inbuf[20];
int rderr;

// The rooms, in their order: each uses only those above it.
#define TAVLIK_ENGINE_UNIT
// clang-format off
#include "cpu.h"
#include "reader.h"
#include "line.h"
#include "output.h"
#include "offsets.h"
// clang-format on

// ---- Paths -----------------------------------------------------------------

// A path of full lines is a struct of static functions, the loop below
// made once for each:
//   offs(o, f, k, t)      writes the offset fields of line k of a run, from
//                         the template t (offsets.h); returns where the
//                         body goes
//   full(o, b)            writes the body of the full line of the chunk at b
//                         (line.h says what it keeps); returns its end
//   lines(o, f, t, b, n)  writes the n full lines of a run of whole chunks
//                         at b, the first at f.off; returns their end
// path<P> gives offs and lines, one line at a time through P's full; a
// CPU's path (a body file) derives from it, or from another CPU's path,
// and gives full, and what it makes faster.
template <class P> struct path {
    static ALWAYS char *offs(char *o, const fields &f, size_t k, const char *t)
    {
        return offsets(o, f, k, t);
    }
    static ALWAYS char *lines(char *o, const fields &f, const char *t, const unsigned char *b,
                              size_t n)
    {
        for (size_t i = 0; i < n; i++)
            o = P::full(P::offs(o, f, i, t), b + CHUNK * i);
        return o;
    }
};

// Any CPU: tables.
struct portable : path<portable> {
    static ALWAYS char *full(char *o, const unsigned char *b) { return body(o, b, CHUNK); }
};

// clang-format off
#include "body_ssse3.h"
#include "body_avx2.h"
#include "body_avx512.h"
#include "body_neon.h"
// clang-format on

// ---- Dump loop -------------------------------------------------------------

// The body of a full line.  A build for the benchmark's floor
// (TAVLIK_FLOOR, never shipped) fills the line's place with one memset
// instead, which leaves the reads, the writes and the loop around them as
// they are: what the dump costs beyond that is the formatting's.
template <class P> static ALWAYS char *full(char *o, const unsigned char *b)
{
#ifdef TAVLIK_FLOOR
    (void)b;
    memset(o, '.', BODY);
    return o + BODY;
#else
    return P::full(o, b);
#endif
}

// Writes the line for the n bytes at b, 1 to 16, to o and moves f on to the
// next line, the template printed again where it ends.
template <class P> static ALWAYS char *line(char *o, fields &f, const unsigned char *b, unsigned n)
{
    o = P::offs(o, f, 0, tpl);
    o = n == CHUNK ? full<P>(o, b) : body(o, b, n);
    nextoff(f);
    return o;
}

// A run asks the CPU for its shuffles only once the block holds more than
// SMALL bytes of whole chunks: on a virtual machine each question traps to
// the hypervisor, which costs more than the shuffles would save on so few
// lines, and a small file's run, or an empty one's, is mostly its start-up
// (find -exec runs thousands).  Until then every line takes the portable
// path.
enum { SMALL = 4096 };

// The lines of the run due at o, of the chunks whole chunks at hand: short
// of the last line before the offsets' template is printed again (line
// prints it), and no more than reach the limit, the last perhaps ending
// past it: the buffer has room for one line more.
static ALWAYS size_t runlen(size_t chunks, const char *o, const char *lim, const fields &f)
{
    size_t run = chunks;
    if (run > f.left - 1)
        run = f.left - 1;
    if (o >= lim)
        return 0;
    size_t len = f.plen + size_t{BODY};
    size_t fit = (static_cast<size_t>(lim - o) + len - 1) / len;
    return run < fit ? run : fit;
}

// Writes the lines of a run, the n whole chunks at b, the first at f.off,
// and moves f past them.  Within a run the offset fields keep their
// length.  The template goes in a local of the run's own, which no store
// to the output can touch, so that it stays in registers.
template <class P> static ALWAYS char *run_of(char *o, fields &f, const unsigned char *b, size_t n)
{
#ifdef TAVLIK_FLOOR
    (void)b;
    size_t len = f.plen + size_t{BODY};
    memset(o, '.', n * len);
    o += n * len;
#else
    struct {
        alignas(16) char b[PREMAX];
    } t;
    memcpy(t.b, tpl, PREMAX);
    o = P::lines(o, f, t.b, b, n);
#endif
    skipoff(f, n);
    return o;
}

// Writes out the lines made, up to end, and tells the reader: the one
// place where the lines go out.  The deadline stops first, so that none
// runs while the output takes them, however long its reader keeps it
// waiting; a stream's next read starts it afresh.
static ALWAYS int lines_out(const char *end)
{
    disarm();
    if (emit(end) != 0)
        return -1;
    wrote();
    return 0;
}

// One line per chunk until read_it reports the end; the lines made go out
// when the buffer is full, when a stream's read came late, and at the end
// (main's flush).  Made once for each path of full lines.  It starts at
// the line at flpos, and with ask set it returns MORE, its lines so far in
// the buffer, where a run of more than SMALL bytes is due.  The cursor o
// is a pointer into out.b, made from it here: so the compiler knows that
// the lines' stores touch nothing else, and keeps the reader's state and
// the limit in registers.
template <class P> static ALWAYS int dump(int ask)
{
    char *o = out.b + out.at;
    char *lim = out.b + limit();
    fields f = setoff(flpos);
    for (;;) {
        // A run of lines of whole chunks already in the block, up to where
        // the offsets' template is printed again or the buffer is due to
        // be written: read_it's case without a read, with nothing called
        // and its bounds worked out first, so that the compiler keeps the
        // reader's state, the cursor and the shuffles' constants in
        // registers.  The chunks are formatted where they lie.
        size_t run = runlen(whole(), o, lim, f);
        if (ask && run > size_t{SMALL / CHUNK}) {
            out.at = static_cast<size_t>(o - out.b);
            return MORE; // a long run is due: time to ask the CPU
        }
        o = run_of<P>(o, f, iblk + ihead, run);
        if (run > 0) // the last of them is the chunk in hand
            hand(CHUNK * run, CHUNK * (run - 1));
        if (o < lim) {
            int done = read_it();
            if (done == END)
                break;
            if (done == MORE) {
                o = line<P>(o, f, inbuf, rhs);
                continue;
            }
            // A read came late, or a file hands out its bytes as they
            // come: out with the lines made, before the next read waits.
        } else if (!grown) {
            // The buffer is due.  The first time, the output is seen to
            // take a large dump.
            grown = 1;
            enlarge();
        }
        if (lines_out(o) != 0)
            return END;
        o = out.b;
        lim = out.b + limit();
    }
    out.at = static_cast<size_t>(o - out.b);
    return END;
}

// The lines as the dump makes them, for the tests: runs of whole chunks as
// runlen bounds them, then one line through line(), into the room that
// layout's caller gives.
template <class P>
static ALWAYS char *lay(char *o, uint64_t start, const unsigned char *b, size_t n)
{
    const char *lim = o + (n / CHUNK + 1) * size_t{LINEMAX};
    fields f = setoff(start);
    for (size_t at = 0; at < n;) {
        size_t run = runlen((n - at) / CHUNK, o, lim, f);
        o = run_of<P>(o, f, b + at, run);
        at += CHUNK * run;
        if (at == n)
            break;
        auto k = static_cast<unsigned>(n - at < size_t{CHUNK} ? n - at : size_t{CHUNK});
        alignas(16) unsigned char chunk[CHUNK] = {};
        memcpy(chunk, b + at, k);
        o = line<P>(o, f, chunk, k);
        at += k;
    }
    return o;
}
static_assert(PREMAX + BODY <= LINEMAX, "a line fits in LINEMAX");

// ---- The paths' table ------------------------------------------------------

// Each path's entry points, dump_P and lay_P, compiled under its mark, so
// that the loop and the body are made for that CPU alone; one row each,
// in the order of the levels.  Only the portable path starts a run, and so
// asks: on every other, ask is known to be 0, and its test made nowhere.
// (P names a struct and mark is an attribute: neither can be bracketed.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ENTRIES(level, P, mark)                                                                    \
    mark static int dump_##P(int ask)                                                              \
    {                                                                                              \
        return dump<P>((level) == PORTABLE && ask);                                                \
    }                                                                                              \
    mark static char *lay_##P(char *o, uint64_t start, const unsigned char *b, size_t n)           \
    {                                                                                              \
        return lay<P>(o, start, b, n);                                                             \
    }
// NOLINTEND(bugprone-macro-parentheses)
// cppcheck-suppress knownArgument ; the portable path's ask is a variable
PATHS(ENTRIES)

struct entries {
    int (*dump)(int ask);
    char *(*lay)(char *o, uint64_t start, const unsigned char *b, size_t n);
};
#define ROW(level, P, mark) {dump_##P, lay_##P},
static const entries paths[] = {PATHS(ROW)};
enum { LEVELS = sizeof paths / sizeof paths[0] };

#define LEVEL(level, P, mark) level,
static constexpr int levels[] = {PATHS(LEVEL)};
static constexpr bool dense()
{
    for (int i = 0; i < LEVELS; i++)
        if (levels[i] != i)
            return false;
    return true;
}
static_assert(dense(), "PATHS has a row for each level, from PORTABLE up, in order");

// simd_level() names only levels that PATHS has: cpu.h keys both on the
// same marks.
int have_simd()
{
    return simd_level();
}

int do_it()
{
    flpos = 0;
    begin();
    if (paths[PORTABLE].dump(1) == END)
        return END;
    return paths[have_simd()].dump(0);
}

char *layout(char *o, uint64_t start, const unsigned char *b, size_t n, int level)
{
    return paths[level < 0 ? 0 : level < LEVELS ? level : LEVELS - 1].lay(o, start, b, n);
}
