// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the CPU's test, the marks of the code that uses a CPU's
// shuffles, the compiler's fence that keeps their stores in order, and
// PATHS, the table of the paths this build has, one row a level
// (dump.h names the levels).
//
// Full lines go through 16-byte shuffles where the CPU has them: SSSE3 on
// x86, chosen at run time so that one binary runs on every x86-64, and NEON,
// which every AArch64 has.  SHUF marks the code that uses them.  Where an
// x86 has AVX2 (and its system saves the 32-byte registers, which XGETBV
// tells), two lines go through one 32-byte shuffle instead: AVX marks that
// code; and four through 64-byte permutes where it has AVX-512 (ZMM).  The x86 CPU is asked itself,
// once: __builtin_cpu_supports would need the compiler runtime's CPU model, which MSVC's ABI and
// macOS's linker lack, and whose initialiser asks several leaves in every run, each a trap to the
// hypervisor on a virtual machine.  cl compiles intrinsics anywhere, so it needs no marking;
// clang-cl's <intrin.h> declares only the instruction sets of the whole build, so SSSE3's header is
// taken in as well, and AVX2's, which <immintrin.h> alone holds, is left out there. MS-DOS runs on
// CPUs from the 386 on, most of which have no CPUID: there every line takes the portable path.
//
// A new CPU's path is a body file of its own (body_ssse3.h is the
// smallest), a row of PATHS below, and a level of the CPU's test.
#ifndef TAVLIK_ENGINE_UNIT
#error "cpu.h is part of dump.cpp, and of no other file"
#endif
#ifndef TAVLIK_CPU_H
#define TAVLIK_CPU_H

#if defined(TAVLIK_DOS)
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#define X86_SHUF
#ifdef __clang__
#include <tmmintrin.h>
#define SHUF __attribute__((target("ssse3")))
#else
#include <immintrin.h>
#define SHUF
#define AVX
#endif
static inline unsigned cpuid(unsigned leaf, int reg)
{
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), 0);
    return static_cast<unsigned>(r[reg]);
}
#ifdef AVX
static inline unsigned xcr0()
{
    return static_cast<unsigned>(_xgetbv(0));
}
#endif
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define X86_SHUF
#ifdef TAVLIK_SIMDE
#define SHUF
#define AVX
#else
#define SHUF __attribute__((target("ssse3")))
#define AVX __attribute__((target("avx2")))
#endif
// AVX-512 (F, BW, VL, VBMI: the byte permutes across the whole register),
// four lines at a time: ZMM marks that code.  Not on Windows, whose
// 64-bit ABI keeps the stack aligned to 16 bytes only, where GCC's spills
// of 64-byte registers have gone wrong.  A build for the tests alone
// (TAVLIK_SIMDE) takes the intrinsics from SIMDe, their portable forms,
// so that the same body runs on any CPU: every intrinsic of the file is
// then SIMDe's, and every mark empty (SHUF and AVX too).
#ifndef _WIN32
#define X86_ZMM
#ifdef TAVLIK_SIMDE
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define ZMM
#else
#define ZMM __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#endif
#endif
static inline unsigned cpuid(unsigned leaf, int reg)
{
    unsigned r[4];
    __cpuid_count(leaf, 0, r[0], r[1], r[2], r[3]);
    return r[reg];
}
static inline unsigned xcr0()
{
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return lo;
}
#endif
#ifdef X86_SHUF
// A fence for the compiler alone: the stores above it stay above the
// stores below it in the code it makes.  It makes no instruction.
#if defined(_MSC_VER) && !defined(__clang__)
#define INORDER() _ReadWriteBarrier()
#else
#define INORDER() __asm__ __volatile__("" ::: "memory")
#endif
enum { EAX, EBX, ECX, EDX };
// PORTABLE, SHUFFLE with SSSE3 (leaf 1, ECX bit 9), AVX2 as well (leaf 7,
// EBX bit 5, where the highest leaf is 7 or more), with the registers'
// upper halves saved by the system (OSXSAVE, ECX bit 27, and XCR0's SSE
// and AVX bits), and AVX512 with AVX-512 F, BW and VL (leaf 7, EBX bits
// 16, 30 and 31) and VBMI (ECX bit 1), whose registers the system saves
// too (XCR0's opmask and upper ZMM bits, 5 to 7).
static inline int simd_level()
{
    unsigned c = cpuid(1, ECX);
    if (!(c >> 9 & 1))
        return PORTABLE;
#ifdef AVX
    unsigned x = c >> 27 & 1 ? xcr0() : 0;
    if ((x & 6) == 6 && cpuid(0, EAX) >= 7) {
        unsigned b = cpuid(7, EBX);
#ifdef X86_ZMM
        const unsigned f = 1u << 16, bw = 1u << 30, vl = 1u << 31;
        if ((x & 0xE6) == 0xE6 && (b & (f | bw | vl)) == (f | bw | vl) && cpuid(7, ECX) >> 1 & 1)
            return AVX512;
#endif
        if (b >> 5 & 1)
            return AVX2;
    }
#endif
    return SHUFFLE;
}
#elif defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#define SHUF
static inline int simd_level()
{
    return SHUFFLE;
}
#else
static inline int simd_level()
{
    return PORTABLE;
}
#endif

// The table of paths: X(level, the path's struct, its mark) for each level
// this build has, lowest first, so that a level is its row's index.  Each
// body file defines its path's struct; dump.cpp makes the row's entry
// points under its mark.  simd_level() never names a level past the last.
#if defined(X86_ZMM)
#define PATHS(X)                                                                                   \
    X(PORTABLE, portable, ) X(SHUFFLE, ssse3, SHUF) X(AVX2, avx2, AVX) X(AVX512, avx512, ZMM)
#elif defined(X86_SHUF) && defined(AVX)
#define PATHS(X) X(PORTABLE, portable, ) X(SHUFFLE, ssse3, SHUF) X(AVX2, avx2, AVX)
#elif defined(X86_SHUF)
#define PATHS(X) X(PORTABLE, portable, ) X(SHUFFLE, ssse3, SHUF)
#elif defined(SHUF)
#define PATHS(X) X(PORTABLE, portable, ) X(SHUFFLE, neon, SHUF)
#else
#define PATHS(X) X(PORTABLE, portable, )
#endif

#endif
