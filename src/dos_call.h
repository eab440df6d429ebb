// SPDX-License-Identifier: MIT
//
// MS-DOS's system calls, for the DOS layer (platform_dos.cpp) and the dos
// step's loader (tests/dos/keep.cpp): int 21h with its registers, and the
// near pointers that it takes.
#ifndef TAVLIK_DOS_CALL_H
#define TAVLIK_DOS_CALL_H

#include <cstdint>

// The registers of an int 21h call, in and out; carry is set on failure,
// when ax holds DOS's error code.
struct regs {
    uint16_t ax, bx, cx, dx;
    uint8_t carry;
};

static inline regs dos(regs r)
{
    asm volatile("int $0x21\n\tsetc %4"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=m"(r.carry)
                 :
                 : "memory", "cc");
    return r;
}

// A near pointer: every address of the program is an offset into its one
// segment, which DS and ES both hold.
static inline uint16_t near(const void *p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

#endif
