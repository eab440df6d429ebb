// SPDX-License-Identifier: MIT
//
// KEEP.COM, for the dos step alone: runs a .COM program in a block of
// memory of exactly the paragraphs it is given, with a guard block of
// 64 KiB of 0x5A bytes right after it, as a shell with little memory left
// would, and ends with the program's errorlevel, or 99 when the guard, or
// DOS's header of it, was written.  The guard reaches past the end of the
// program's segment, so a stack at the segment's top writes into it too.
//
//     KEEP PARAGRAPHS PROGRAM [ARGUMENTS]
//
// DOS's EXEC puts the program's copy of the environment in the first free
// block that holds it, then gives a .COM program the largest free block.
// So KEEP takes all the memory it can, in order: a hole of 64 paragraphs
// for the environment, one paragraph to part it from the next, the hole
// for the program, the guard, and the rest; then it frees the two holes.
// The parting paragraph and the guard are each the largest free block,
// taken and cut down, so that neither lands in a small free block below.
#include <cstdint>

#include "../../src/dos_call.h"

namespace {

uint16_t alloc(uint16_t paras)
{
    regs r = dos({0x4800, paras, 0, 0, 0});
    return r.carry ? 0 : r.ax;
}

// The largest free block, taken whole: its segment, or 0.
uint16_t takeall()
{
    regs most = dos({0x4800, 0xFFFF, 0, 0, 0}); // fails, telling the largest
    return most.bx ? alloc(most.bx) : 0;
}

// A block of ours made paras long, what follows it freed.
void shrink(uint16_t seg, uint16_t paras)
{
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb $0x4a, %%ah\n\tint $0x21\n\tpopw %%es"
                 :
                 : "r"(seg), "b"(paras)
                 : "ax", "memory", "cc");
}

void release(uint16_t seg)
{
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb $0x49, %%ah\n\tint $0x21\n\tpopw %%es"
                 :
                 : "r"(seg)
                 : "ax", "memory", "cc");
}

enum { GUARD = 0x1000 }; // paragraphs

// Fills seg:at up to seg:n with 0x5A, or checks seg:0 up to seg:n.
void fill(uint16_t seg, uint16_t n, uint16_t at = 0)
{
    uint16_t count = static_cast<uint16_t>(n - at);
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb $0x5a, %%al\n\t"
                 "rep stosb\n\tpopw %%es"
                 : "+r"(seg), "+c"(count), "+D"(at)
                 :
                 : "ax", "memory", "cc");
}

bool intact(uint16_t seg, uint16_t n)
{
    uint16_t left = n;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\txorw %%di, %%di\n\tmovb $0x5a, %%al\n\t"
                 "repe scasb\n\tje 1f\n\tincw %0\n1:\n\tpopw %%es"
                 : "+c"(left)
                 : "r"(seg)
                 : "ax", "di", "memory", "cc");
    return left == 0;
}

// Whether DOS's header of the block at seg is whole: 'M' or 'Z' first.
bool header(uint16_t seg)
{
    uint8_t sig = 0;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tmovb %%es:0, %0\n\tpopw %%es"
                 : "=q"(sig)
                 : "r"(static_cast<uint16_t>(seg - 1))
                 : "memory");
    return sig == 'M' || sig == 'Z';
}

// EXEC's parameter block: the environment (0: a copy of ours), the command
// tail and two FCBs, each a far pointer.
struct execblock {
    uint16_t env;
    uint16_t tail, tailseg;
    uint16_t fcb1, fcb1seg;
    uint16_t fcb2, fcb2seg;
} __attribute__((packed));

execblock pb;
char tail[128];

// Runs the program and returns DOS's error, or 0.  SS:SP are kept in the
// code segment: DOS before 3.0 kept no register through EXEC.
__attribute__((noinline)) uint16_t exec(const char *name)
{
    uint16_t err, bx = near(&pb), dx = near(name);
    asm volatile("pushl %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %%sp, %%cs:saved_sp_\n\t"
                 "movw %%ss, %%cs:saved_ss_\n\t"
                 "pushw %%cs\n\t"
                 "popw %%es\n\t"
                 "movw $0x4b00, %%ax\n\t"
                 "int $0x21\n\t"
                 "cli\n\t"
                 "movw %%cs:saved_ss_, %%ss\n\t"
                 "movw %%cs:saved_sp_, %%sp\n\t"
                 "sti\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "popl %%ebp\n\t"
                 "jc 1f\n\t"
                 "xorw %%ax, %%ax\n\t"
                 "jmp 1f\n"
                 "saved_sp_: .word 0\n"
                 "saved_ss_: .word 0\n"
                 "1:"
                 : "=a"(err), "+b"(bx), "+d"(dx)
                 :
                 : "ecx", "esi", "edi", "memory", "cc");
    return err;
}

unsigned number(const char *s)
{
    unsigned n = 0;
    while (*s >= '0' && *s <= '9')
        n = n * 10 + static_cast<unsigned>(*s++ - '0');
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 98;
    auto paras = static_cast<uint16_t>(number(argv[1]));
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    // KEEP itself keeps its 64 KiB segment, where its stack is.
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovw $0x1000, %%bx\n\tmovb $0x4a, %%ah\n\t"
                 "int $0x21\n\tpopw %%es"
                 :
                 : "r"(cs)
                 : "ax", "bx", "memory", "cc");
    uint16_t envhole = alloc(64), part = takeall();
    shrink(part, 1);
    uint16_t hole = alloc(paras), guard = takeall();
    shrink(guard, GUARD);
    if (!envhole || !part || !hole || !guard)
        return 97;
    if (!takeall())
        return 96;
    for (uint16_t k = 0; k < GUARD; k += 0x100)
        fill(static_cast<uint16_t>(guard + k), 4096);
    release(envhole);
    release(hole);
    // The command tail: the arguments after the program's name.
    unsigned n = 0;
    for (int i = 3; i < argc; i++) {
        tail[1 + n++] = ' ';
        for (const char *a = argv[i]; *a && n < 125; a++)
            tail[1 + n++] = *a;
    }
    tail[0] = static_cast<char>(n);
    tail[1 + n] = '\r';
    pb = {0, near(tail), cs, 0x5C, cs, 0x6C, cs};
    if (exec(argv[2]) != 0)
        return 95;
    regs level = dos({0x4D00, 0, 0, 0, 0});
    // DOSBox's EXEC puts a .COM program's stack at its segment's top,
    // whatever the block, and writes its start-up frame there (the entry's
    // address, and the word of 0 that a return to the PSP takes), 8 bytes
    // at most, before the program runs: DOS's own writes, forgiven.
    uint32_t top = (uint32_t{hole} << 4) + 0xFFF8, from = uint32_t{guard} << 4;
    if (top >= from && top + 8 <= from + (uint32_t{GUARD} << 4))
        fill(static_cast<uint16_t>(top >> 4), static_cast<uint16_t>((top & 15) + 8),
             static_cast<uint16_t>(top & 15));
    bool kept = header(guard);
    for (uint16_t k = 0; k < GUARD; k += 0x100)
        kept = kept && intact(static_cast<uint16_t>(guard + k), 4096);
    return kept ? level.ax & 0xFF : 99;
}
