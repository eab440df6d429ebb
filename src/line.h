// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: a line's geometry, the tables that the portable path reads,
// and its body, which any CPU runs.
//
// What every CPU's body keeps (body_ssse3.h, body_avx2.h, body_neon.h):
//   - it makes the body of a full line, the 16 bytes of a chunk, at o,
//     exactly as body(o, b, CHUNK) below makes it, and returns o + BODY;
//   - it reads the 16 bytes at b and nothing past them (a chunk may be the
//     block's last), and writes o[0..BODY) and nothing past them but what
//     the next line overwrites: the buffer holds PREMAX + BODY bytes past
//     its limit, and a line's offset fields come first;
//   - it states the text column's rule (0x20 to 0x7E as themselves, any
//     other byte a full stop) as tab.txt does, so a change goes to both;
//   - it is compiled for its CPU alone (the marks of cpu.h) and called only
//     where the CPU's test says that CPU runs it.
#ifndef TAVLIK_ENGINE_UNIT
#error "line.h is part of dump.cpp, and of no other file"
#endif
#ifndef TAVLIK_LINE_H
#define TAVLIK_LINE_H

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
        // The text column's rule, which each CPU's body states again as
        // a compare: a change here goes there too.
        t.txt[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    return t;
}
static constexpr tables tab = mktables();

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

#endif
