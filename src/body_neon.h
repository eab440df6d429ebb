// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the NEON path of AArch64, which every such CPU has, full
// lines one at a time.  Its body keeps what line.h says every CPU's body
// keeps.
#ifndef TAVLIK_ENGINE_UNIT
#error "body_neon.h is part of dump.cpp, and of no other file"
#endif
#if defined(SHUF) && !defined(X86_SHUF) && !defined(TAVLIK_BODY_NEON_H)
#define TAVLIK_BODY_NEON_H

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

struct neon : path<neon> {
    static ALWAYS char *full(char *o, const unsigned char *b) { return body16(o, b); }
};

#endif
