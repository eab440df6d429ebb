// SPDX-License-Identifier: MIT
//
// The dump engine: the dump state, the chunk reader (read_it), the line
// layout, the output buffer and the dump loop (do_it), in the order a dump
// runs; each section uses only those above it.  Data flows one way: the
// reader reads, the loop makes lines, the output writes.  What a line looks
// like is shown at the top of tavlik.cpp; what differs by system, CPU and
// compiler is portability.h's.

#include <cstdint>
#include <cstring>

#include "dump.h"
#include "platform.h"
#include "portability.h"

// Writes into a pipe are half the pipe's size, so that the dump fills one
// half while the reader drains the other: far faster, when the two run on
// different cores, than writes that fill the pipe and wait for it to empty.
// The output pipe of a large dump is enlarged to PIPE where the system
// allows.  A system whose memory is tight gives the sizes itself.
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

// ---- Dump state ------------------------------------------------------------

// What each holds is said in dump.h.  inbuf is aligned so that a chunk is
// one aligned 16-byte load.
FILE *infile;
uint64_t flngth;
uint64_t flpos;
uint16_t rhs;
alignas(16) unsigned char inbuf[20];
int rderr;

// ---- Deadline --------------------------------------------------------------

// A stream (a FIFO, a terminal, a slow pipe, a device) may keep a read
// waiting for minutes: its reads run under a deadline, so that the lines
// made go out once a read has waited LIVE ms.  The reader starts it and
// stops it; armed mirrors the platform's timer, so that each costs a call
// only when it changes something.
static int armed; // a deadline runs

static void arm()
{
    if (!armed) {
        plat::deadline(LIVE);
        armed = 1;
    }
}

static void disarm()
{
    if (armed) {
        plat::deadline(0);
        armed = 0;
    }
}

// ---- Chunk reader ----------------------------------------------------------

// The file is read in large blocks and handed out a chunk at a time.  The
// block is refilled only when less than a whole chunk is left in it, so a
// chunk is short only at the very end of the data.  A refill moves what is
// left to the block's start, so every chunk starts at a multiple of CHUNK,
// and the last one, short or not, is copied whole from inside the block.
static_assert(IBLK % CHUNK == 0, "a block holds whole chunks");
static unsigned char iblk[IBLK];
static size_t ihead, itail; // unread bytes: iblk[ihead..itail)

// The reader's state: what its next read is, and what moves it on.  A read
// is late when the deadline passed while it waited, whether it gave up with
// nothing or returned what it had by then.
//
//   state    its reads                          next
//   SIZED    a file of known length: a block    HELD after a short read;
//            each, no deadline                  ENDED at the length,
//                                               the end of the data or a
//                                               failed read
//   FLOWING  a stream: a block each, under the  HELD or IDLE after a late
//            deadline                           read; ENDED at the end or a
//                                               failure
//   HELD     none: a late read brought bytes;   SIZED or FLOWING, as it was,
//            the whole chunks in hand are       once the loop has written
//            handed out, then LATE              the lines
//   IDLE     none: a late read brought nothing; PAUSED once the loop has
//            the whole chunks in hand are       written the lines
//            handed out, then LATE
//   PAUSED   a wait for the stream, no          FLOWING with its bytes; HELD
//            deadline, then one read, as its    or IDLE after a late read;
//            kind takes it (below)              ENDED at the end or a failure
//   ENDED    none: what is in hand is the last
//
// Why a pause waits first: the lines made are out, so it may wait as long
// as the stream does, at no cost.  Then it reads as the stream's kind
// keeps its contract:
//   - most streams, whose word that they are ready holds (a pipe, a FIFO,
//     a terminal, a socket, and the devices that hand out records,
//     /dev/kmsg, the input-event devices and hidraw): a block under the
//     deadline, which returns at once with what they have; a record device
//     gets a read that holds any record, so nothing is refused or cut;
//   - a device that fills each read (fills), which says it is ready and
//     then holds the read until it has the whole request (/dev/hwrng, which
//     a second reader or a slow device keeps waiting for seconds): one
//     chunk with no deadline, so that it returns once a line can be made.
//     Its first pause finds it out: a read that the system said was ready
//     came late.  Where the system cannot be asked, every stream is taken
//     for one of these;
//   - one of those that turns down a chunk as too small for its records
//     (records): a block, with no deadline, which it answers with one
//     record.
// The next read is under the deadline again, so those bytes' lines go out
// within LIVE ms of the stream's next wait.
//
// Why a late read with bytes keeps the deadline: a device that fills its
// reads is still handing out bytes, and only a read that the deadline
// breaks off returns them as they come (/dev/hwrng returns once the piece
// it is fetching has come).  A stream that only had a tick land as its
// read returned pays one more interval, then its next wait finds it idle.
// So a pause costs one wake-up on a stream, and one each LIVE ms at most on
// a device that holds its reads.
//
// Why a file of known length can be held too: on a network or FUSE file
// system, or a device that stalls, a read may wait for seconds, and no
// signal breaks it off.  A read that brought less than it asked for, short
// of the length, shows a file that hands out its bytes as they come
// (trickles): from then on the lines of each read go out before the next
// one waits.  A local file's reads come back whole (but where it shrank),
// and keep the large writes.  Time is not asked: a local read that the
// machine's load delays is no slow file.
enum { SIZED, FLOWING, HELD, IDLE, PAUSED, ENDED };
static int state;
static int fills;    // the stream is a device that fills each read
static int records;  // the stream refuses reads too small for its records
static int trickles; // the file of known length hands out its bytes slowly

// The state that a read of asked bytes moves the reader to.
static int after(plat::got g, size_t asked)
{
    if (g.late)
        return g.n > 0 ? HELD : IDLE;
    if (g.n <= 0)
        return ENDED; // the end of the data, a file that shrank, or a failure
    if (state == SIZED && (trickles || static_cast<size_t>(g.n) < asked)) {
        trickles = 1;
        return HELD;
    }
    return state == PAUSED ? FLOWING : state;
}

// Refills the block until it holds a whole chunk, or the reader is in a
// state that reads no more.  The deadline runs only for the reads of a
// stream that may wait: FLOWING's, and a pause's read of a stream that
// does not fill its reads.
static void refill()
{
    memmove(iblk, iblk + ihead, itail - ihead);
    itail -= ihead;
    ihead = 0;
    int h = plat::handle(infile);
    while (itail < CHUNK && (state == SIZED || state == FLOWING || state == PAUSED)) {
        // Never ask for more than the length taken at open: a file that
        // grows meanwhile is shown as it was.
        uint64_t want = flngth - flpos - itail;
        size_t room = IBLK - itail;
        int timed = state == FLOWING;
        if (state == PAUSED) {
            int w = plat::waitin(h);
            if (w == plat::UNSURE)
                fills = 1;
            timed = w == plat::READY && !fills;
            if (w != plat::RETURNS && fills && !records)
                room = CHUNK - itail;
        }
        if (want > room)
            want = room;
        if (timed)
            arm();
        plat::got g = want ? plat::rdblk(h, iblk + itail, want) : plat::got{0, 0, 0};
        if (g.refused && !records) {
            // Asked too little for its record: a block next.  A block
            // turned down too is a failure.
            records = 1;
            continue;
        }
        if (g.n > 0)
            itail += static_cast<size_t>(g.n);
        else if (g.n < 0 && !g.late)
            rderr = 1; // the bytes already in hand are the last ones shown
        if (g.late && state == PAUSED)
            fills = 1; // it said it was ready, then kept the read waiting
        state = after(g, want);
    }
    if (state != FLOWING)
        disarm();
}

// The loop has written the lines made: a late read's lines are out.
static void wrote()
{
    if (state == HELD)
        state = flngth == UINT64_MAX ? FLOWING : SIZED;
    else if (state == IDLE)
        state = PAUSED;
}

// Reads the next chunk into inbuf: 0, or 1 when there is nothing more to
// read, as every routine of the dump reports.  The third result, LATE, says
// that a stream's read came late: the loop writes the lines made, and the
// next call goes on where this one stopped.  The bytes of a late read are
// handed out before LATE, so that their lines go out with the others.
enum { MORE = 0, END = 1, LATE = 2 };

// Hands out the next n bytes of the block: one chunk of 1 to 16 bytes, or a
// run of whole chunks at once, whose last, at offset last, is then the
// chunk in hand, as read_it would have left it.
static ALWAYS void hand(size_t n, size_t last = 0)
{
    rhs = static_cast<uint16_t>(n - last);
    memcpy(inbuf, iblk + ihead + last, CHUNK); // bytes past rhs are never shown
    ihead += n;
    flpos += n;
}

// The whole chunks in the block: read_it hands each out without a read.
static ALWAYS size_t whole()
{
    return (itail - ihead) / CHUNK;
}

static ALWAYS int read_it()
{
    if (flpos == flngth)
        return END;
    if (itail - ihead < CHUNK) {
        if (state != HELD && state != IDLE)
            refill();
        if ((state == HELD || state == IDLE) && itail - ihead < CHUNK)
            return LATE;
    }
    size_t have = itail - ihead;
    if (have == 0)
        return END;
    hand(have < size_t{CHUNK} ? have : size_t{CHUNK});
    return MORE;
}

// ---- Line layout ---------------------------------------------------------

// A line is the offset fields, as printf's "%6llu/%5.5llX " prints the
// offset twice (setoff makes them by hand), then the body: two hex digits
// and a space for each of the 16 places, a two-space gap, the text column
// of the chunk's bytes, and the line end, EOL (portability.h), in which the
// messages end their lines too.
enum {
    HEXW = 3 * CHUNK, // hex digits and their spaces
    GAP = 2,
    TEXT = HEXW + GAP,          // where the text column starts
    EOLN = sizeof EOL - 1,      // bytes of the line end
    BODY = TEXT + CHUNK + EOLN, // a full body, line end included
    // The offset fields are copied from their template in whole vector
    // moves, PREMAX bytes (on the AVX2 path as few as their length needs);
    // the body overwrites what lies past them.  PREMAX holds the longest
    // fields, 38 bytes (20 decimal digits, a slash, 16 hex digits and a
    // space), rounded up to 16.
    PREMAX = 48,
};

// Tables, so the hot loop has no branches: the last four decimal digits of
// every multiple of 16 below 10000 (zero-filled, and space-filled for the
// offsets that have no more digits), two hex digits and a text-column
// character for every byte value.
struct tables {
    char d4z[625][4], d4s[625][4];
    char hex[256][2];
    char txt[256];
};

static constexpr tables mktables()
{
    tables t{};
    for (int k = 0; k < 625; k++) {
        int v = 16 * k, lead = 1;
        for (int j = 0, p = 1000; j < 4; j++, p /= 10) {
            int d = v / p % 10;
            lead = lead && d == 0 && j < 3;
            t.d4z[k][j] = static_cast<char>('0' + d);
            t.d4s[k][j] = lead ? ' ' : static_cast<char>('0' + d);
        }
    }
    for (int b = 0; b < 256; b++) {
        t.hex[b][0] = "0123456789ABCDEF"[b >> 4];
        t.hex[b][1] = "0123456789ABCDEF"[b & 15];
        // The text column's rule, which each body16 states again as a
        // compare: a change here goes there too.
        t.txt[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    return t;
}
static constexpr tables tab = mktables();

#ifdef AVX
// The last four hex digits of every multiple of 16 below 0x10000, for the
// AVX2 path, whose lines are bound by their stores: one load and one store
// a line, where two pairs from tab.hex take two of each.  16 KiB, read in
// order; the other paths, DOS's among them, do without.
struct hex4s {
    char h[4096][4];
};

static constexpr hex4s mkhex4()
{
    hex4s t{};
    for (int k = 0; k < 4096; k++)
        for (int j = 0; j < 3; j++)
            t.h[k][j] = "0123456789ABCDEF"[k >> (8 - 4 * j) & 15];
    for (auto &h : t.h)
        h[3] = '0';
    return t;
}
static constexpr hex4s hx4 = mkhex4();
#endif

// The offset fields change in their last four digits from line to line and
// elsewhere only every 625 lines (decimal) or 4096 lines (hex).  So they are
// printed into a template at those points, and each line copies the
// template and patches its last digits from the tables.
static char pre[PREMAX]; // the offset fields of the current line
struct fields {
    uint64_t off;        // the current line's offset
    unsigned plen;       // the length of its offset fields
    unsigned dpos, hpos; // where their last four decimal and hex digits go
    unsigned dk;         // (offset mod 10000) / 16
    unsigned left;       // lines, this one included, before the template is printed again
    const char (*d4)[4]; // d4z, or d4s below 10000
};

// Writes x's digits in base, at least min of them, leading zeros made pad,
// to p; returns their end.
static char *number(char *p, uint64_t x, unsigned base, unsigned min, char pad)
{
    char d[20];
    unsigned n = 0;
    do {
        d[n++] = "0123456789ABCDEF"[x % base];
        x /= base;
    } while (x != 0);
    for (; min > n; min--)
        *p++ = pad;
    while (n > 0)
        *p++ = d[--n];
    return p;
}

// The fields of the line at offset x: the template printed, where its
// digits change, and the lines before it is printed again.
static fields setoff(uint64_t x)
{
    fields f;
    f.off = x;
    char *p = number(pre, x, 10, 6, ' ');
    f.dpos = static_cast<unsigned>(p - pre) - 4;
    *p++ = '/';
    p = number(p, x, 16, 5, '0');
    *p++ = ' ';
    f.plen = static_cast<unsigned>(p - pre);
    f.hpos = f.plen - 5;
    f.dk = static_cast<unsigned>(x % 10000 / CHUNK);
    unsigned hex = static_cast<unsigned>((0x10000 - (x & 0xFFFF)) / CHUNK);
    f.left = 625 - f.dk < hex ? 625 - f.dk : hex;
    f.d4 = x < 10000 ? tab.d4s : tab.d4z;
    return f;
}

// Writes the offset fields of the line k lines past f.off to o (k lies
// before the template is printed again); returns where the body goes.
// With AVX2 (simd 2), whose stores are the dump's bound, the template goes
// in as few vector moves as its length needs (the same for a whole run of
// lines), and the hex digits in one store; elsewhere fewer instructions
// count for more.
template <int simd = 0>
static ALWAYS char *offsets(char *o, const fields &f, size_t k = 0, const char *tpl = pre)
{
    uint64_t off = f.off + CHUNK * k;
    if constexpr (simd == 2) {
        if (f.plen <= 16)
            memcpy(o, tpl, 16);
        else if (f.plen <= 32)
            memcpy(o, tpl, 32);
        else
            memcpy(o, tpl, PREMAX);
    } else {
        memcpy(o, tpl, PREMAX);
    }
    memcpy(o + f.dpos, f.d4[f.dk + k], 4);
#ifdef AVX
    if constexpr (simd == 2) {
        // A run ends before the hex template is printed again, where the
        // low 16 bits of the offset wrap.
        memcpy(o + f.hpos, hx4.h[(f.off >> 4 & 0xFFF) + k], 4);
    } else
#endif
    {
        memcpy(o + f.hpos, tab.hex[off >> 8 & 255], 2);
        memcpy(o + f.hpos + 2, tab.hex[off & 255], 2);
    }
    return o + f.plen;
}

// Moves f on by n full lines at once, all within its template's reach:
// the offsets of a run of lines.
static ALWAYS void skipoff(fields &f, size_t n)
{
    f.off += CHUNK * n;
    f.dk += static_cast<unsigned>(n);
    f.left -= static_cast<unsigned>(n);
}

// Moves f on to the next line, the template made again where it ends.
static ALWAYS void nextoff(fields &f)
{
    skipoff(f, 1);
    if (f.left == 0)
        f = setoff(f.off);
}

// The body of a line of n bytes, 1 to 16, on any CPU.
static ALWAYS char *body(char *o, const unsigned char *b, unsigned n)
{
    char *str1 = o + TEXT; // the text column
    memset(o, ' ', TEXT);  // the missing bytes' places stay blank
    for (unsigned i = 0; i < n; i++) {
        memcpy(o + size_t{3} * i, tab.hex[b[i]], 2);
        str1[i] = tab.txt[b[i]];
    }
    memcpy(str1 + n, EOL, EOLN);
    return str1 + n + EOLN;
}

#if defined(X86_SHUF)
// The shuffles' lines are bound by their stores, which go in the order of
// their addresses: where the compiler moves a store before the one above
// it, as it may where they touch different bytes, the CPU's stores
// overtake each other across cache lines, and on Zen 3 the lines take a
// third longer with AVX2 and nearly half as long again with SSSE3.  So
// each store is followed by INORDER() (portability.h), which keeps the
// order.

// The body of a full line with 16-byte shuffles.  The hex digits are made
// for all 16 bytes at once, paired high and low, and spread out to three
// places a byte; the spaces come from a constant mask.
struct spread {
    unsigned char ix[3][16], sp[3][16];
};

static constexpr spread mkspread()
{
    // The pairs come in three 16-byte windows: bytes 0-7, 4-11 and 8-15.
    spread s{};
    const int first[3] = {0, 4, 8};
    for (int p = 0; p < HEXW; p++) {
        int k = p / 16, j = p % 16, role = p % 3, byte = p / 3;
        int src = 2 * (byte - first[k]) + role;
        s.ix[k][j] = static_cast<unsigned char>(role == 2 ? 0x80 : src);
        s.sp[k][j] = role == 2 ? ' ' : 0;
    }
    return s;
}
alignas(16) static constexpr spread spr = mkspread();

SHUF static inline char *body16(char *o, const unsigned char *b)
{
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i nib = _mm_set1_epi8(0x0F);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nib));
    __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(v, nib));
    __m128i p0 = _mm_unpacklo_epi8(hi, lo);
    __m128i p2 = _mm_unpackhi_epi8(hi, lo);
    __m128i p1 = _mm_alignr_epi8(p2, p0, 8);
    const __m128i *ix = reinterpret_cast<const __m128i *>(spr.ix);
    const __m128i *sp = reinterpret_cast<const __m128i *>(spr.sp);
    __m128i *w = reinterpret_cast<__m128i *>(o);
    INORDER();
    _mm_storeu_si128(w, _mm_or_si128(_mm_shuffle_epi8(p0, ix[0]), sp[0]));
    INORDER();
    _mm_storeu_si128(w + 1, _mm_or_si128(_mm_shuffle_epi8(p1, ix[1]), sp[1]));
    INORDER();
    _mm_storeu_si128(w + 2, _mm_or_si128(_mm_shuffle_epi8(p2, ix[2]), sp[2]));
    INORDER();

    // Moved up by 0x60, the printable bytes 0x20 to 0x7E become the signed
    // bytes -128 to -34, and every other byte lands above them.
    __m128i ok = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-33));
    __m128i dot = _mm_set1_epi8('.');
    __m128i txt = _mm_xor_si128(_mm_and_si128(_mm_xor_si128(v, dot), ok), dot);
    memcpy(o + HEXW, "  ", GAP);
    INORDER();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + TEXT), txt);
    INORDER();
    memcpy(o + TEXT + CHUNK, EOL, EOLN);
    INORDER();
    return o + BODY;
}

#ifdef AVX
// A full line's body in registers, for AVX2: its bytes 0 to 31 and 32 to
// 63, and the 16 that end it.
struct body32s {
    __m256i a, b;
    __m128i e;
};

// The bodies of two full lines, the chunks at b and b + 16: body16's steps
// once for both, each 128-bit lane one line (AVX2's shuffles stay within
// their lane).
AVX static inline void body32(body32s (&l)[2], const unsigned char *b)
{
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i nib = _mm256_set1_epi8(0x0F);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nib));
    __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nib));
    __m256i p[3];
    p[0] = _mm256_unpacklo_epi8(hi, lo);
    p[2] = _mm256_unpackhi_epi8(hi, lo);
    p[1] = _mm256_alignr_epi8(p[2], p[0], 8);
    const __m128i *ix = reinterpret_cast<const __m128i *>(spr.ix);
    const __m128i *sp = reinterpret_cast<const __m128i *>(spr.sp);
    __m256i h[3];
    for (int k = 0; k < 3; k++)
        h[k] = _mm256_or_si256(
            _mm256_shuffle_epi8(p[k], _mm256_broadcastsi128_si256(_mm_load_si128(ix + k))),
            _mm256_broadcastsi128_si256(_mm_load_si128(sp + k)));
    __m256i ok =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(-33), _mm256_add_epi8(v, _mm256_set1_epi8(0x60)));
    __m256i txt = _mm256_blendv_epi8(_mm256_set1_epi8('.'), v, ok);
    // The gap's spaces before the text column, and the line end after it:
    // the bytes 32 to 63 of a line are its last hex digits, the gap and
    // the column's first 14 bytes; a last store, 16 bytes that end with
    // the line, holds the rest.
    const __m256i gap = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ' ', ' ', 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ' ', ' ');
    const __m256i eol =
        _mm256_setr_epi8(EOL[0], EOL[EOLN - 1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, EOL[0],
                         EOL[EOLN - 1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i g = _mm256_alignr_epi8(txt, gap, 16 - GAP);
    __m256i e = _mm256_alignr_epi8(eol, txt, EOLN);
    // The low lanes are the first line's, the high lanes the second's.
    l[0] = {_mm256_permute2x128_si256(h[0], h[1], 0x20), _mm256_permute2x128_si256(h[2], g, 0x20),
            _mm256_castsi256_si128(e)};
    l[1] = {_mm256_permute2x128_si256(h[0], h[1], 0x31), _mm256_permute2x128_si256(h[2], g, 0x31),
            _mm256_extracti128_si256(e, 1)};
}

// Stores a line's body at o; returns its end.
AVX static inline char *put32(char *o, const body32s &l)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), l.a);
    INORDER();
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), l.b);
    INORDER();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + BODY - 16), l.e);
    INORDER();
    return o + BODY;
}

// The offset fields of one line, at most 32 bytes of them, in one store
// of 16 or 32 bytes: the run's template with its changing digits zeroed,
// and the line's last four decimal and hex digits shuffled into their
// places.
struct patch {
    __m256i tpl; // the template, zero where the digits go
    __m256i at;  // for each byte: 0 to 3 a decimal digit, 4 to 7 a hex one, or none
};

AVX static inline patch mkpatch(const fields &f, const char *tpl)
{
    alignas(32) char t[32], at[32];
    for (unsigned j = 0; j < 32; j++) {
        unsigned d = j - f.dpos, h = j - f.hpos; // wrap round below their starts
        at[j] = static_cast<char>(d < 4 ? d : h < 4 ? 4 + h : 0x80);
        t[j] = d < 4 || h < 4 ? '\0' : tpl[j];
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i *>(t)),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(at))};
}

// Stores them at o in w bytes, 16 or 32.
template <int w>
AVX static inline void fields32(char *o, const patch &p, const char *dec, const char *hex)
{
    int32_t d, h;
    memcpy(&d, dec, 4);
    memcpy(&h, hex, 4);
    __m256i x = _mm256_broadcastq_epi64(_mm_insert_epi32(_mm_cvtsi32_si128(d), h, 1));
    __m256i v = _mm256_or_si256(p.tpl, _mm256_shuffle_epi8(x, p.at));
    if constexpr (w == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(v));
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
    INORDER();
}

// Writes the lines of the first n & ~1 of the whole chunks at b, the
// first at f.off, two at a time, their fields w bytes a store: 16 below
// 16 MiB, where they fit, else 32.  Returns their end.
template <int w>
AVX static inline char *pairs(char *o, const fields &f, const patch &p, const unsigned char *b,
                              size_t n)
{
    const char(*hex)[4] = hx4.h + (f.off >> 4 & 0xFFF);
    body32s l[2];
    for (size_t i = 0; i + 2 <= n; i += 2) {
        body32(l, b + CHUNK * i);
        fields32<w>(o, p, f.d4[f.dk + i], hex[i]);
        o = put32(o + f.plen, l[0]);
        fields32<w>(o, p, f.d4[f.dk + i + 1], hex[i + 1]);
        o = put32(o + f.plen, l[1]);
    }
    return o;
}
#endif
#elif defined(__aarch64__) || defined(_M_ARM64)
// The body of a full line with NEON: table lookups make the hex digits of
// all 16 bytes at once, and one interleaving store lays them out with their
// spaces.
static inline char *body16(char *o, const unsigned char *b)
{
    const uint8x16_t digits = vld1q_u8(reinterpret_cast<const uint8_t *>("0123456789ABCDEF"));
    uint8x16_t v = vld1q_u8(b);
    uint8x16x3_t hex = {{vqtbl1q_u8(digits, vshrq_n_u8(v, 4)),
                         vqtbl1q_u8(digits, vandq_u8(v, vdupq_n_u8(0x0F))), vdupq_n_u8(' ')}};
    vst3q_u8(reinterpret_cast<uint8_t *>(o), hex);

    // Printable: 0x20 to 0x7E, that is v - 0x20 below 0x5F, unsigned.
    uint8x16_t ok = vcltq_u8(vsubq_u8(v, vdupq_n_u8(0x20)), vdupq_n_u8(0x5F));
    memcpy(o + HEXW, "  ", GAP);
    vst1q_u8(reinterpret_cast<uint8_t *>(o + TEXT), vbslq_u8(ok, v, vdupq_n_u8('.')));
    memcpy(o + TEXT + CHUNK, EOL, EOLN);
    return o + BODY;
}
#endif

// ---- Output ----------------------------------------------------------------

// Everything goes through one buffer to standard output: the lines and the
// messages both write into out.  The dump loop keeps its own cursor while
// it makes lines, and hands it to emit; the messages move out.at.  A line
// is made whole before the check against the limit, so the buffer has
// room for one more line past it, offset fields copied in full included.
// After a failed write nothing more is written anywhere: the dump stops,
// and the run ends with status 1.
// The fields come first, so that a small run touches one page of it.
static struct {
    size_t at;  // bytes in b, outside the dump loop
    size_t lim; // a write is due once b holds this many; 0 for OBLK
    int err;    // a write failed
    char b[OMAX + PREMAX + BODY];
} out; // all zero, so that none of it is stored in the program file

static size_t limit()
{
    return out.lim ? out.lim : size_t{OBLK};
}

// Writes out b[0..end): 0, or -1 once any write of the run has failed.
static int emit(const char *end)
{
    if (!out.err && end > out.b && plat::wrout(out.b, static_cast<size_t>(end - out.b)) != 0)
        out.err = 1;
    out.at = 0;
    return out.err ? -1 : 0;
}

int flushout()
{
    return emit(out.b + out.at);
}

// Writes out the lines made, up to end.  No deadline runs while the
// output takes them, however long its reader keeps it waiting; a stream's
// next read starts it afresh.
static int lines_out(const char *end)
{
    disarm();
    return emit(end);
}

// The first full buffer is where a dump shows itself large, and only then
// is an output pipe enlarged, its writes half of it: the many small runs
// of a build or of xargs -P leave their pipes as they found them, and so
// within the system's allowance of pipe pages to a user.
static int grown; // the first full buffer has gone out

static void enlarge()
{
    size_t pipe = plat::growout(PIPE);
    if (pipe)
        out.lim = pipe / 2 < size_t{OMAX} ? pipe / 2 : size_t{OMAX};
}

// The dump loop writes the buffer out whenever a line reaches the limit,
// so the messages after it never find more than the limit there.
static void put(const char *s, size_t n)
{
    while (n > 0) {
        size_t room = limit() - out.at;
        if (room == 0) {
            flushout();
            continue;
        }
        size_t k = n < room ? n : room;
        memcpy(out.b + out.at, s, k);
        out.at += k;
        s += k;
        n -= k;
    }
}

// ---- Messages --------------------------------------------------------------

// The length of the well-formed UTF-8 character at s, 2 to 4 bytes, or 0
// for anything else (ASCII, a stray or overlong byte, a cut sequence).  The
// second byte's range depends on the first: no overlong form, no surrogate,
// nothing past U+10FFFF.
static int u8len(const unsigned char *s)
{
    unsigned c = s[0];
    int n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (n == 0 || s[1] < lo || s[1] > hi)
        return 0;
    for (int i = 2; i < n; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    return n;
}

// Writes a message, every "\n" as EOL.  Its one %s, if any, is arg, with
// every control character shown as '?', as ls -q does: a name holding an
// escape sequence would otherwise reach the terminal, the one way around
// the text column.  Control characters are C0 (0x00 to 0x1F), DEL, and C1,
// which a terminal obeys as it reads text: in a UTF-8 locale as U+0080 to
// U+009F (C2 80 to C2 9F) or a bare byte 0x80 to 0x9F, which a byte of a
// well-formed UTF-8 character is not; in any other locale, as a terminal
// in 8-bit mode reads them, every byte 0x80 to 0x9F; none on a system
// whose screen shows those bytes as letters (DOS).  Every other byte is
// written as it is, so names in UTF-8 or in Latin-1 still show.  Only a run
// that echoes a name asks for the locale.
void say(const char *fmt, const char *arg)
{
    for (const char *s = fmt; *s; s++) {
        if (*s == '\n') {
            put(EOL, EOLN);
        } else if (s[0] == '%' && s[1] == 's') {
            int utf8 = plat::utf8();
#ifdef PLAT_C1_LETTERS
            const bool c1 = false;
#else
            const bool c1 = true;
#endif
            for (const char *a = arg; *a;) {
                const unsigned char *u = reinterpret_cast<const unsigned char *>(a);
                int n = utf8 ? u8len(u) : 0;
                bool ctl = n ? u[0] == 0xC2 && u[1] < 0xA0
                             : u[0] < 0x20 || u[0] == 0x7F || (c1 && u[0] >= 0x80 && u[0] < 0xA0);
                n = n ? n : 1;
                put(ctl ? "?" : a, ctl ? 1 : static_cast<size_t>(n));
                a += n;
            }
            s++;
        } else {
            put(s, 1);
        }
    }
}

// ---- Dump loop ------------------------------------------------------------

// The body of a full line: through the shuffles when simd is set.  A build
// for the benchmark's floor (TAVLIK_FLOOR, never shipped) fills the line's
// place with one memset instead, which leaves the reads, the writes and
// the loop around them as they are: what the dump costs beyond that is the
// formatting's.
template <int simd> static ALWAYS char *full(char *o, const unsigned char *b)
{
#ifdef TAVLIK_FLOOR
    (void)b;
    memset(o, '.', BODY);
    return o + BODY;
#endif
#ifdef SHUF
    if constexpr (simd > 0)
        return body16(o, b);
#endif
    return body(o, b, CHUNK);
}

// Writes the full lines of run whole chunks at b, the first at f.off, their
// offset fields from the template tpl; returns their end.  With AVX2 (simd
// 2) they go two at a time.
template <int simd>
static ALWAYS char *lines(char *o, const fields &f, const char *tpl, const unsigned char *b,
                          size_t run)
{
    size_t i = 0;
#ifdef AVX
    if constexpr (simd == 2) {
        if (f.plen <= 32 && run >= 2) {
            patch p = mkpatch(f, tpl);
            o = f.plen <= 16 ? pairs<16>(o, f, p, b, run) : pairs<32>(o, f, p, b, run);
            i = run & ~size_t{1};
        }
        body32s l[2];
        for (; i + 2 <= run; i += 2) {
            body32(l, b + CHUNK * i);
            o = put32(offsets<2>(o, f, i, tpl), l[0]);
            o = put32(offsets<2>(o, f, i + 1, tpl), l[1]);
        }
    }
#endif
    for (; i < run; i++)
        o = full<simd>(offsets<simd>(o, f, i, tpl), b + CHUNK * i);
    return o;
}

// Writes the line for the n bytes at b, 1 to 16, to o and moves f on to the
// next line; full lines go through the shuffles when simd is set.
template <int simd> static ALWAYS char *line(char *o, fields &f, const unsigned char *b, unsigned n)
{
    o = offsets<simd>(o, f);
    o = n == CHUNK ? full<simd>(o, b) : body(o, b, n);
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

// The lines of the run due at o: the whole chunks in the block, short of
// the last line before the offsets' template is printed again (line
// prints it), and no more than reach the limit, the last perhaps ending
// past it: the buffer has room for one line more.
static ALWAYS size_t runlen(const char *o, const char *lim, const fields &f)
{
    size_t run = whole();
    if (run > f.left - 1)
        run = f.left - 1;
    if (o >= lim)
        return 0;
    size_t len = f.plen + size_t{BODY};
    size_t fit = (static_cast<size_t>(lim - o) + len - 1) / len;
    return run < fit ? run : fit;
}

// One line per chunk until read_it reports the end; the lines made go out
// when the buffer is full, when a stream's read came late, and at the end
// (main's flush).  Instantiated once for each path of full lines: plain
// CPUs, 16-byte shuffles, and AVX2's two lines at a time.  It starts at
// the line at flpos, and with ask set it returns MORE, its lines so far in
// the buffer, where a run of more than SMALL bytes is due.  The cursor o
// is a pointer into out.b, made from it here: so the compiler knows that
// the lines' stores touch nothing else, and keeps the reader's state and
// the limit in registers.
template <int simd> static ALWAYS int dump(int ask = 0)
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
        // registers.  Within a run the offset fields keep their length.
        size_t run = runlen(o, lim, f);
        if (ask && run > size_t{SMALL / CHUNK}) {
            out.at = static_cast<size_t>(o - out.b);
            return MORE; // a long run is due: time to ask the CPU
        }
#ifdef TAVLIK_FLOOR
        size_t len = f.plen + size_t{BODY};
        memset(o, '.', run * len);
        o += run * len;
#else
        const unsigned char *b = iblk + ihead; // the chunks, formatted where they lie
        // The template in a local of the loop's own, which no store to the
        // output can touch, so that it stays in registers.
        struct {
            alignas(16) char b[PREMAX];
        } tpl;
        memcpy(tpl.b, pre, PREMAX);
        o = lines<simd>(o, f, tpl.b, b, run);
#endif
        if (run > 0) // the last of them is the chunk in hand
            hand(CHUNK * run, CHUNK * (run - 1));
        skipoff(f, run);
        if (o < lim) {
            int done = read_it();
            if (done == END)
                break;
            if (done == MORE) {
                o = line<simd>(o, f, inbuf, rhs);
                continue;
            }
            // A read came late, or a file hands out its bytes as they
            // come: out with the lines made, before the next read waits.
            if (lines_out(o) != 0)
                return END;
            wrote();
        } else {
            // The buffer is due.  The first time, the output is seen to
            // take a large dump.
            if (!grown) {
                grown = 1;
                enlarge();
            }
            if (lines_out(o) != 0)
                return END;
        }
        o = out.b;
        lim = out.b + limit();
    }
    out.at = static_cast<size_t>(o - out.b);
    return END;
}

static int dump_plain(int ask)
{
    return dump<0>(ask);
}
#ifdef SHUF
SHUF static int dump_shuf()
{
    return dump<1>();
}
#endif
#ifdef AVX
AVX static int dump_avx()
{
    return dump<2>();
}
#endif

int have_simd()
{
#ifdef SHUF
    return SIMD_LEVEL();
#else
    return 0;
#endif
}

int do_it()
{
    flpos = 0;
    state = flngth == UINT64_MAX ? FLOWING : SIZED;
    if (dump_plain(1) == END)
        return END;
    switch (have_simd()) {
#ifdef AVX
    case 2: return dump_avx();
#endif
#ifdef SHUF
    case 1: return dump_shuf();
#endif
    default: return dump_plain(0);
    }
}
// ---- The layout on its own, for the tests ----------------------------------

static_assert(PREMAX + BODY <= LINEMAX, "a line fits in LINEMAX");

// The lines as the dump makes them: runs of whole chunks up to where the
// template is printed again, then one line through line().
template <int simd>
static ALWAYS char *lay(char *o, uint64_t start, const unsigned char *b, size_t n)
{
    fields f = setoff(start);
    for (size_t at = 0; at < n;) {
        size_t run = (n - at) / CHUNK;
        run = run < f.left - 1 ? run : f.left - 1;
        o = lines<simd>(o, f, pre, b + at, run);
        f.off += CHUNK * run;
        f.dk += static_cast<unsigned>(run);
        f.left -= static_cast<unsigned>(run);
        at += CHUNK * run;
        if (at == n)
            break;
        auto k = static_cast<unsigned>(n - at < size_t{CHUNK} ? n - at : size_t{CHUNK});
        alignas(16) unsigned char chunk[CHUNK] = {};
        memcpy(chunk, b + at, k);
        o = line<simd>(o, f, chunk, k);
        at += k;
    }
    return o;
}

static char *lay_plain(char *o, uint64_t start, const unsigned char *b, size_t n)
{
    return lay<0>(o, start, b, n);
}
#ifdef SHUF
SHUF static char *lay_shuf(char *o, uint64_t start, const unsigned char *b, size_t n)
{
    return lay<1>(o, start, b, n);
}
#endif
#ifdef AVX
AVX static char *lay_avx(char *o, uint64_t start, const unsigned char *b, size_t n)
{
    return lay<2>(o, start, b, n);
}
#endif

char *layout(char *o, uint64_t start, const unsigned char *b, size_t n, int simd)
{
    switch (simd) {
#ifdef AVX
    case 2: return lay_avx(o, start, b, n);
#endif
#ifdef SHUF
    case 1: return lay_shuf(o, start, b, n);
#endif
    default: return lay_plain(o, start, b, n);
    }
}
