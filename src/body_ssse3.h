// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the SSSE3 path of x86, full lines one at a time through
// 16-byte shuffles, marked SHUF (cpu.h).  Its body keeps what line.h says
// every CPU's body keeps.  A new CPU's path starts from this file: its
// struct, derived from path<> (dump.cpp) or from another CPU's path, and
// a row of PATHS in cpu.h.
#ifndef TAVLIK_ENGINE_UNIT
#error "body_ssse3.h is part of dump.cpp, and of no other file"
#endif
#if defined(X86_SHUF) && !defined(TAVLIK_BODY_SSSE3_H)
#define TAVLIK_BODY_SSSE3_H

// The shuffles' lines are bound by their stores, which go in the order of
// their addresses: where the compiler moves a store before the one above
// it, as it may where they touch different bytes, the CPU's stores
// overtake each other across cache lines, and on Zen 3 the lines take a
// third longer with AVX2 and nearly half as long again with SSSE3.  So
// each store is followed by INORDER() (cpu.h), which keeps the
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

struct ssse3 : path<ssse3> {
    static ALWAYS char *full(char *o, const unsigned char *b) { return body16(o, b); }
};

#endif
