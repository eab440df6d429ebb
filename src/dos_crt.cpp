// SPDX-License-Identifier: MIT
//
// What a C runtime gives a program, for MS-DOS, which has none: the
// start-up, which clears the zero-filled data, splits the command line,
// calls main and ends the process with its result, and the few routines
// of a C library that the engine uses (memcpy, memmove, memset, and the
// 64-bit division that 16-bit code cannot take from the compiler's own
// runtime).  Nothing else of a C library is here: a call to any other
// fails the link.  The program is a .COM image (cmake/dos.ld):
// DOS loads it at offset 0x100 of one 64 KiB segment that holds code, data
// and stack, after the program segment prefix (PSP) with the command line,
// and jumps to its first byte.  The system's services are platform_dos.cpp's.
#include <cstddef>
#include <cstdint>
#include <cstring>

int main(int argc, char **argv);

// ---- Start-up --------------------------------------------------------------

// The command tail in the PSP, at offset 0x80 of the segment: its length,
// then the text and a CR.  The words are the arguments; DOS hands a
// program no name of its own before 3.0, so the first is the banner's.
static char tail[128];
static char *args[64];

extern "C" int dos_main()
{
    const auto *psp = reinterpret_cast<const unsigned char *>(uintptr_t{0x80});
    unsigned len = psp[0] < 127 ? psp[0] : 127;
    memcpy(tail, psp + 1, len);
    tail[len] = '\0';
    int n = 0;
    args[n++] = const_cast<char *>("TAVLIK.EXE");
    for (char *p = tail; *p && n < 63;) {
        while (*p == ' ' || *p == '\t' || *p == '\r')
            *p++ = '\0';
        if (!*p)
            break;
        args[n++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r')
            p++;
    }
    args[n] = nullptr;
    return main(n, args);
}

// DOS gives a .COM program the largest block of memory it has, which a
// shell with drivers and resident programs loaded, or a parent that
// started it in a small block, can make smaller than the segment.  So the
// start-up first takes the block's end from the PSP's word at offset 2 (the
// first paragraph past it), and checks that it holds the image, its
// zero-filled data and 4 KiB of stack; where it does not, it says so and
// ends with errorlevel 8, DOS's own code for too little memory, before it
// has written a byte outside the block (its one call runs on a stack moved
// inside it first).  Otherwise it puts the stack at the block's top (at
// most the segment's), clears the zero-filled data, which DOS leaves as
// memory was, and calls dos_main; main's result is the process's exit code
// (errorlevel).  The upper halves of the 32-bit registers that 16-bit code
// uses as pointers are cleared.
asm(".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "    cld\n"
    "    xorl %ebp, %ebp\n"
    "    movzwl 2, %eax\n" // the segment past the block
    "    movw %cs, %dx\n"
    "    movzwl %dx, %edx\n"
    "    subl %edx, %eax\n" // the block's paragraphs, from the PSP
    "    cmpl $0x1000, %eax\n"
    "    jb 1f\n"
    "    movl $0xFFF, %eax\n" // 64 KiB or more: the segment, less a paragraph
    "1:  shll $4, %eax\n"
    "    cmpl $__bss_end + 4096, %eax\n"
    "    jb 2f\n"
    "    movl %eax, %esp\n"
    "    movl $__bss_start, %edi\n"
    "    movl $__bss_end, %ecx\n"
    "    subl %edi, %ecx\n"
    "    xorb %al, %al\n"
    "    rep stosb\n"
    "    calll dos_main\n"
    "    movb $0x4c, %ah\n"
    "    int $0x21\n"
    "2:  movl %eax, %esp\n" // the stack inside the block, for the call
    "    movb $0x09, %ah\n" // a $-terminated text to standard output
    "    movw $nomem, %dx\n"
    "    int $0x21\n"
    "    movw $0x4c08, %ax\n"
    "    int $0x21\n"
    "nomem: .ascii \"Not enough memory\\r\\n$\"\n"
    ".text\n");

// ---- The C library's part ----------------------------------------------------

// String moves by the CPU's own instructions: a compiler may turn a loop
// that copies bytes into a call of memcpy, here itself.
extern "C" void *memcpy(void *d, const void *s, size_t n) noexcept
{
    void *r = d;
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return r;
}

extern "C" void *memmove(void *d, const void *s, size_t n) noexcept
{
    if (d <= s || static_cast<const char *>(s) + n <= d)
        return memcpy(d, s, n);
    void *r = d;
    d = static_cast<char *>(d) + n - 1;
    s = static_cast<const char *>(s) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return r;
}

extern "C" void *memset(void *d, int c, size_t n) noexcept
{
    void *r = d;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return r;
}

// 64-bit division, which 16-bit code cannot take from the compiler's own
// runtime (32-bit code): a bit at a time, from the top.
static uint64_t divide(uint64_t a, uint64_t b, uint64_t *rem)
{
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; i--) {
        r = r << 1 | (a >> i & 1);
        if (r >= b) {
            r -= b;
            q |= uint64_t{1} << i;
        }
    }
    *rem = r;
    return q;
}

extern "C" uint64_t __udivdi3(uint64_t a, uint64_t b)
{
    uint64_t r;
    return divide(a, b, &r);
}

extern "C" uint64_t __umoddi3(uint64_t a, uint64_t b)
{
    uint64_t r;
    divide(a, b, &r);
    return r;
}
