// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the AVX-512 path of x86, full lines four at a time through
// 64-byte byte permutes (VBMI), marked ZMM (cpu.h).  It takes AVX2's path
// for a line on its own, a run's last lines, and offsets of 4 GiB on.
//
// The four lines' parts are made for all of them at once: the hex digits,
// the text column, and each line's window on its offset fields (their last
// 16 bytes, the line's last four decimal and hex digits put in).  Then two
// lines at a time have their parts brought together in two registers, 128
// bytes:
//
//     pairs:  line a's hex digits, high and low (32) | line b's (32)
//     parts:  a's text (16), a's window (16) | b's text, b's window
//
// and each line goes out in two stores, its first 64 bytes and its last
// 32, each one two-source permute of those 128 bytes whose index holds,
// where no source byte goes, the constant bytes (the fields' leading
// digits, the spaces, the line end), kept by merge masking.  The first
// store's indexes are a table made where the fields' length or leading
// digits change, a few times a file; the last 32 bytes of a line lie
// where they lie in every line.
#ifndef TAVLIK_ENGINE_UNIT
#error "body_avx512.h is part of dump.cpp, and of no other file"
#endif
#if defined(X86_ZMM) && !defined(TAVLIK_BODY_AVX512_H)
#define TAVLIK_BODY_AVX512_H

// GCC 12 warns of the "undefined" sources that its own unmasked AVX-512
// intrinsics pass to their builtins.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

enum {
    REG = 64, // bytes of a register
    WIN = 16, // bytes of a line's window on its fields
    TAIL = 32 // bytes of a line's last store
};

// The first byte of the fields that the window holds.
static ALWAYS unsigned winat(const fields &f)
{
    return f.plen > WIN ? f.plen - WIN : 0;
}

// Byte p of line l (0 or 1) of a pair whose fields f has and whose template
// is t: the index of its source byte among the 128 of the pairs and the
// parts, or -1 and the byte itself in c.
static int place(const fields &f, const char *t, unsigned l, unsigned p, unsigned char *c)
{
    const unsigned pairs = 32 * l, parts = REG + 32 * l;
    unsigned q = p - f.plen; // wraps round before the body
    if (p < winat(f))
        *c = static_cast<unsigned char>(t[p]);
    else if (p < f.plen)
        return static_cast<int>(parts + CHUNK + p - winat(f));
    else if (q < HEXW && q % 3 != 2)
        return static_cast<int>(pairs + q / 3 * 2 + q % 3);
    else if (q < TEXT)
        *c = ' ';
    // cppcheck-suppress knownConditionTrueFalse ; not so for a line's last bytes
    else if (q < TEXT + CHUNK)
        return static_cast<int>(parts + q - TEXT);
    else
        *c = static_cast<unsigned char>(EOL[q - TEXT - CHUNK]);
    return -1;
}

// An index for a permute of the pairs and the parts, with the constants in
// its other bytes, and which bytes are sources'.
struct perm {
    alignas(64) unsigned char ix[REG];
    uint64_t from;
};

// The first 64 bytes of each line of a pair, for the lines of len bytes
// whose fields begin with key, the template's bytes before the window.
struct heads {
    perm line[2];
    unsigned len;
    char key[PREMAX];
};
static heads hd;

static void mkheads(const fields &f, const char *t)
{
    unsigned len = f.plen + BODY, w = winat(f);
    if (hd.len == len && memcmp(hd.key, t, w) == 0)
        return;
    hd.len = len;
    memcpy(hd.key, t, w);
    for (unsigned l = 0; l < 2; l++) {
        perm &h = hd.line[l];
        h.from = 0;
        for (unsigned k = 0; k < REG; k++) {
            unsigned char c = 0;
            int at = place(f, t, l, k, &c);
            h.ix[k] = at < 0 ? c : static_cast<unsigned char>(at);
            h.from |= uint64_t{at >= 0} << k;
        }
    }
}

// The last 32 bytes of both lines of a pair, the same whatever the fields:
// place's body for fields of length 0.
static constexpr perm mktails()
{
    perm l{};
    for (unsigned k = 0; k < REG; k++) {
        unsigned line = k / TAIL, q = BODY - TAIL + k % TAIL;
        const unsigned pairs = 32 * line, parts = REG + 32 * line;
        int at = -1;
        unsigned char c = ' ';
        if (q < HEXW && q % 3 != 2)
            at = static_cast<int>(pairs + q / 3 * 2 + q % 3);
        else if (q >= TEXT && q < TEXT + CHUNK)
            at = static_cast<int>(parts + q - TEXT);
        else if (q >= TEXT + CHUNK)
            c = static_cast<unsigned char>(EOL[q - TEXT - CHUNK]);
        l.ix[k] = at < 0 ? c : static_cast<unsigned char>(at);
        l.from |= uint64_t{at >= 0} << k;
    }
    return l;
}
static constexpr perm tails = mktails();

// A run's windows: the template's, zero where the lines' digits go, and
// for each byte the digit that goes there, as an index into the four
// lines' last decimal digits (0 to 15) and hex ones (16 to 31); the lane
// of each line its own.
struct window {
    __m512i tpl, at;
    __mmask64 digit;
};

ZMM static inline window mkwindow(const fields &f, const char *t)
{
    alignas(64) char tw[REG], at[REG];
    uint64_t digit = 0;
    for (unsigned k = 0; k < REG; k++) {
        unsigned line = k / WIN, p = winat(f) + k % WIN;
        unsigned d = p - f.dpos, h = p - f.hpos; // wrap round below their starts
        at[k] = static_cast<char>(d < 4 ? 4 * line + d : h < 4 ? WIN + 4 * line + h : 0);
        tw[k] = d < 4 || h < 4 || p >= f.plen ? '\0' : t[p];
        digit |= uint64_t{d < 4 || h < 4} << k;
    }
    return {_mm512_load_si512(tw), _mm512_load_si512(at), digit};
}

// The hex digits, four times over: a permute reads only an index's low six
// bits, so a byte's nibble needs no mask.
alignas(64) static constexpr char digits64[65] =
    "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// The permutes that bring a pair's parts together: its hex digits from the
// high and the low ones (64 on), and its text and window from the text
// column and the windows, as 64-bit pieces (8 on).
struct gather {
    alignas(64) unsigned char pairs[2][REG];
    alignas(64) long long parts[2][8];
};

static constexpr gather mkgather()
{
    gather g{};
    for (unsigned p = 0; p < 2; p++) {
        for (unsigned k = 0; k < REG; k++) {
            unsigned line = 2 * p + k / 32, i = k % 32 / 2; // the line, and its byte
            g.pairs[p][k] = static_cast<unsigned char>(16 * line + i + (k % 2 ? REG : 0));
        }
        for (unsigned k = 0; k < 8; k++) {
            unsigned line = 2 * p + k / 4, half = k % 2;
            g.parts[p][k] = k % 4 < 2 ? 2 * line + half : 8 + 2 * line + half;
        }
    }
    return g;
}
static constexpr gather gth = mkgather();

// Writes the lines of the n whole chunks at b, n a multiple of 4, the first
// at f.off, four at a time; returns their end.
ZMM static inline char *fours(char *o, const fields &f, const char *t, const unsigned char *b,
                              size_t n)
{
    mkheads(f, t);
    const window wn = mkwindow(f, t);
    const size_t len = hd.len;
    const __m512i digits = _mm512_load_si512(digits64);
    const __m512i h0 = _mm512_load_si512(hd.line[0].ix), h1 = _mm512_load_si512(hd.line[1].ix);
    const __m512i tix = _mm512_load_si512(tails.ix);
    const __mmask64 f0 = hd.line[0].from, f1 = hd.line[1].from, ft = tails.from;
    const char(*dec)[4] = f.d4 + f.dk, (*hex)[4] = hx4.h + (f.off >> 4 & 0xFFF);
    for (size_t i = 0; i < n; i += 4) {
        __m512i v = _mm512_loadu_si512(b + CHUNK * i);
        __m512i hi = _mm512_permutexvar_epi8(_mm512_srli_epi16(v, 4), digits);
        __m512i lo = _mm512_permutexvar_epi8(v, digits);
        // Printable: 0x20 to 0x7E, unsigned.
        __mmask64 ok = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(0x20)) &
                       _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x7F));
        __m512i txt = _mm512_mask_blend_epi8(ok, _mm512_set1_epi8('.'), v);
        // The four lines' last digits, 16 bytes of each kind, in place.
        __m512i dh = _mm512_inserti32x4(
            _mm512_inserti32x4(_mm512_setzero_si512(),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(dec + i)), 0),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex + i)), 1);
        __m512i win = _mm512_or_si512(wn.tpl, _mm512_maskz_permutexvar_epi8(wn.digit, wn.at, dh));
        for (unsigned p = 0; p < 2; p++) {
            __m512i pr = _mm512_permutex2var_epi8(hi, _mm512_load_si512(gth.pairs[p]), lo);
            __m512i pt = _mm512_permutex2var_epi64(txt, _mm512_load_si512(gth.parts[p]), win);
            __m512i e = _mm512_mask2_permutex2var_epi8(pr, tix, ft, pt);
            _mm512_storeu_si512(o, _mm512_mask2_permutex2var_epi8(pr, h0, f0, pt));
            INORDER();
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + len - TAIL),
                                _mm512_castsi512_si256(e));
            INORDER();
            o += len;
            _mm512_storeu_si512(o, _mm512_mask2_permutex2var_epi8(pr, h1, f1, pt));
            INORDER();
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + len - TAIL),
                                _mm512_extracti64x4_epi64(e, 1));
            INORDER();
            o += len;
        }
    }
    return o;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct avx512 : avx2 {
    // The lines of a run four at a time while the fields are at most 20
    // bytes (offsets below 4 GiB), whose leading digits change once every
    // 62,500 lines at most; the rest through AVX2.
    static ALWAYS char *lines(char *o, const fields &f, const char *t, const unsigned char *b,
                              size_t run)
    {
        size_t i = 0;
        if (f.plen <= 20 && run >= 4) {
            i = run & ~size_t{3};
            o = fours(o, f, t, b, i);
        }
        if (i == run)
            return o;
        fields g = f;
        skipoff(g, i);
        return avx2::lines(o, g, t, b + CHUNK * i, run - i);
    }
};

#endif
