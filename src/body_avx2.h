// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the AVX2 path of x86, full lines two at a time through
// 32-byte shuffles, marked AVX (cpu.h).  It takes SSSE3's body for a line
// on its own, and has its own offset fields: its lines are bound by their
// stores, so the fields go in as few as their length needs.
#ifndef TAVLIK_ENGINE_UNIT
#error "body_avx2.h is part of dump.cpp, and of no other file"
#endif
#if defined(AVX) && !defined(TAVLIK_BODY_AVX2_H)
#define TAVLIK_BODY_AVX2_H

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

struct avx2 : ssse3 {
    // The offset fields of line k of a run: the template in as few vector
    // moves as its length needs (the same for a whole run of lines), and
    // the hex digits in one store.  A run ends before the hex template is
    // printed again, where the low 16 bits of the offset wrap.
    static ALWAYS char *offs(char *o, const fields &f, size_t k, const char *t)
    {
        if (f.plen <= 16)
            memcpy(o, t, 16);
        else if (f.plen <= 32)
            memcpy(o, t, 32);
        else
            memcpy(o, t, PREMAX);
        memcpy(o + f.dpos, f.d4[f.dk + k], 4);
        memcpy(o + f.hpos, hx4.h[(f.off >> 4 & 0xFFF) + k], 4);
        return o + f.plen;
    }

    // The lines of a run two at a time, their fields in one store where
    // they fit 32 bytes; the last, if the run is odd, on its own.
    static ALWAYS char *lines(char *o, const fields &f, const char *t, const unsigned char *b,
                              size_t run)
    {
        size_t i = 0;
        if (f.plen <= 32 && run >= 2) {
            patch p = mkpatch(f, t);
            o = f.plen <= 16 ? pairs<16>(o, f, p, b, run) : pairs<32>(o, f, p, b, run);
            i = run & ~size_t{1};
        }
        body32s l[2];
        for (; i + 2 <= run; i += 2) {
            body32(l, b + CHUNK * i);
            o = put32(offs(o, f, i, t), l[0]);
            o = put32(offs(o, f, i + 1, t), l[1]);
        }
        if (i < run)
            o = full(offs(o, f, i, t), b + CHUNK * i);
        return o;
    }
};

#endif
