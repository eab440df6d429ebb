// SPDX-License-Identifier: MIT
//
// What differs by system and compiler, in one place: the line end, the
// memory a build may use, what its screens take for controls, the C
// library it has, and the compiler's way to force a function inline.  The
// engine (dump.cpp) takes them from here; what differs by CPU is cpu.h's,
// and what differs in the system's services platform.h's, in one file a
// system.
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

#endif
