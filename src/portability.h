// SPDX-License-Identifier: MIT
//
// What differs by system, CPU and compiler, in one place: the line end,
// the memory a build may use, what its screens take for controls, the C
// library it has, the compiler's way to force a function inline, the
// marks of the code that uses a CPU's shuffles, and the compiler's fence
// that keeps their stores in order.  The engine (dump.cpp)
// takes them from here; what differs in the system's services is
// platform.h's, in one file a system.
//
// The C library each build has, and what the engine may call of it:
//
//     POSIX (glibc, musl, macOS), the system's, whole
//     Windows (MinGW-w64, MSVC's runtime), the system's, whole
//     MS-DOS, none: dos_crt.cpp supplies memcpy, memmove, memset and 64-bit
//         division (__udivdi3, __umoddi3), and nothing else, so an engine
//         or DOS layer that calls any other C function (snprintf, strlen)
//         fails the DOS build's link, which CI's dos step makes
#ifndef TAVLIK_PORTABILITY_H
#define TAVLIK_PORTABILITY_H

// The line end of the dump and of the messages: CR LF on Windows and DOS,
// made by the engine rather than by a C runtime's text mode, which would
// cut every write into pieces of 2 KiB and look at every byte once more
// (DOS has no C runtime at all).
#if defined(_WIN32) || defined(TAVLIK_DOS)
#define EOL "\r\n"
#else
#define EOL "\n"
#endif

// MS-DOS runs the program as a .COM image, whose code, data and stack share
// one 64 KiB segment: there the bytes of a read and of a write are set
// here.  Elsewhere the engine's own hold.
#ifdef TAVLIK_DOS
#define PLAT_BLOCKS 1
namespace plat {
enum { IBLK = 16 * 1024, OBLK = 16 * 1024 };
}
#endif

// A DOS screen shows the bytes 0x80 to 0x9F as letters in every code page
// (437, 850, 852, 866 ...): there they are no controls, and a name echoed
// keeps them.  Elsewhere a terminal may take them for C1 controls.
#ifdef TAVLIK_DOS
#define PLAT_C1_LETTERS 1
#endif

// A function the compiler must inline, whatever it judges: the dump loop's
// pieces, so that the loop keeps its state in registers.
#ifdef _MSC_VER
#define ALWAYS __forceinline
#else
#define ALWAYS inline __attribute__((always_inline))
#endif

// Full lines go through 16-byte shuffles where the CPU has them: SSSE3 on
// x86, chosen at run time so that one binary runs on every x86-64, and NEON,
// which every AArch64 has.  SHUF marks the code that uses them.  Where an
// x86 has AVX2 (and its system saves the 32-byte registers, which XGETBV
// tells), two lines go through one 32-byte shuffle instead: AVX marks that
// code.  The x86 CPU is asked itself, once: __builtin_cpu_supports would
// need the compiler runtime's CPU model, which MSVC's ABI and macOS's linker
// lack, and whose initialiser asks several leaves in every run, each a trap
// to the hypervisor on a virtual machine.  cl compiles intrinsics anywhere,
// so it needs no marking; clang-cl's <intrin.h> declares only the
// instruction sets of the whole build, so SSSE3's header is taken in as
// well, and AVX2's, which <immintrin.h> alone holds, is left out there.
// MS-DOS runs on CPUs from the 386 on, most of which have no CPUID: there
// every line takes the portable path.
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
#define SHUF __attribute__((target("ssse3")))
#define AVX __attribute__((target("avx2")))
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
// 0 the portable path, 1 SSSE3 (leaf 1, ECX bit 9), 2 AVX2 as well (leaf
// 7, EBX bit 5, where the highest leaf is 7 or more), with the registers'
// upper halves saved by the system (OSXSAVE, ECX bit 27, and XCR0's SSE
// and AVX bits).
static inline int simd_level()
{
    unsigned c = cpuid(1, ECX);
    if (!(c >> 9 & 1))
        return 0;
#ifdef AVX
    if (c >> 27 & 1 && (xcr0() & 6) == 6 && cpuid(0, EAX) >= 7 && cpuid(7, EBX) >> 5 & 1)
        return 2;
#endif
    return 1;
}
#define SIMD_LEVEL() simd_level()
#elif defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#define SHUF
#define SIMD_LEVEL() 1
#endif

#endif
