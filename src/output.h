// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the output buffer, which the lines and the messages write
// through, and the messages.  It knows a line's size (line.h) and nothing
// of the reader.
#ifndef TAVLIK_ENGINE_UNIT
#error "output.h is part of dump.cpp, and of no other file"
#endif
#ifndef TAVLIK_OUTPUT_H
#define TAVLIK_OUTPUT_H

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

// dump.h's, defined here, in the one file that includes this one.
int flushout() // NOLINT(misc-definitions-in-headers)
{
    return emit(out.b + out.at);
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
void say(const char *fmt, const char *arg) // NOLINT(misc-definitions-in-headers): as flushout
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

#endif
