// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: a line's offset fields, printed into a template where their
// digits change and patched from tables on the lines between.
#ifndef TAVLIK_ENGINE_UNIT
#error "offsets.h is part of dump.cpp, and of no other file"
#endif
#ifndef TAVLIK_OFFSETS_H
#define TAVLIK_OFFSETS_H

// The offset fields change in their last four digits from line to line and
// elsewhere only every 625 lines (decimal) or 4096 lines (hex).  So they are
// printed into a template at those points, and each line copies the
// template and patches its last digits from the tables.
static char tpl[PREMAX]; // the template: the offset fields of the current line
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

// Prints the template, tpl, for the line at offset x, and returns its
// fields: where its digits change, and the lines before it is printed
// again.
static fields setoff(uint64_t x)
{
    fields f;
    f.off = x;
    char *p = number(tpl, x, 10, 6, ' ');
    f.dpos = static_cast<unsigned>(p - tpl) - 4;
    *p++ = '/';
    p = number(p, x, 16, 5, '0');
    *p++ = ' ';
    f.plen = static_cast<unsigned>(p - tpl);
    f.hpos = f.plen - 5;
    f.dk = static_cast<unsigned>(x % 10000 / CHUNK);
    unsigned hex = static_cast<unsigned>((0x10000 - (x & 0xFFFF)) / CHUNK);
    f.left = 625 - f.dk < hex ? 625 - f.dk : hex;
    f.d4 = x < 10000 ? tab.d4s : tab.d4z;
    return f;
}

// Writes the offset fields of the line k lines past f.off to o, from the
// template t (tpl, or a copy of it; k lies before the template is printed
// again); returns where the body goes.
static ALWAYS char *offsets(char *o, const fields &f, size_t k, const char *t)
{
    uint64_t off = f.off + CHUNK * k;
    memcpy(o, t, PREMAX);
    memcpy(o + f.dpos, f.d4[f.dk + k], 4);
    memcpy(o + f.hpos, tab.hex[off >> 8 & 255], 2);
    memcpy(o + f.hpos + 2, tab.hex[off & 255], 2);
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

#endif
