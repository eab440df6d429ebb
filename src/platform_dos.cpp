// SPDX-License-Identifier: MIT
//
// MS-DOS form of the system services in platform.h.  The program is a .COM
// image (cmake/dos.ld): DOS loads it at offset 0x100 of one 64 KiB segment
// that holds code, data and stack, after the program segment prefix (PSP)
// with the command line, and jumps to its first byte.  The code is 16-bit
// code for a 386 or later (clang -m16), the system is asked through
// int 21h, and there is no C library: the start-up and the few routines of
// one that the engine uses are here too.  A read cannot be broken off, and
// there is no pipe to enlarge; names and messages are bytes of the code
// page, with no UTF-8.
#include "platform.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

int main(int argc, char **argv);

// main, from the start-up; the arguments are plat::start's to find.
extern "C" int dos_main()
{
    return main(0, nullptr);
}

namespace {

// ---- The system's calls ----------------------------------------------------

// The registers of an int 21h call, in and out; carry is set on failure,
// when ax holds DOS's error code.
struct regs {
    uint16_t ax, bx, cx, dx;
    uint8_t carry;
};

regs dos(regs r)
{
    asm volatile("int $0x21\n\tsetc %4"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=m"(r.carry)
                 :
                 : "memory", "cc");
    return r;
}

// A near pointer: every address of the program is an offset into its one
// segment, which DS and ES both hold.
uint16_t near(const void *p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// ---- Start-up --------------------------------------------------------------

// Clears the zero-filled data, which DOS leaves as memory was, and calls
// main; its result is the process's exit code (errorlevel), so -1 is 255.
// The stack is where DOS put it, at the segment's top; the upper halves of
// the 32-bit registers that 16-bit code uses as pointers are cleared.
asm(".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "    cld\n"
    "    movzwl %sp, %esp\n"
    "    xorl %ebp, %ebp\n"
    "    movl $__bss_start, %edi\n"
    "    movl $__bss_end, %ecx\n"
    "    subl %edi, %ecx\n"
    "    xorb %al, %al\n"
    "    rep stosb\n"
    "    calll dos_main\n"
    "    movb $0x4c, %ah\n"
    "    int $0x21\n"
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

// Under its own name in C++, where the C library's header declares it twice
// over, for const and for non-const strings.
extern "C" char *dos_strchr(const char *s, int c) noexcept __asm__("strchr");
char *dos_strchr(const char *s, int c) noexcept
{
    for (;; s++) {
        if (*s == static_cast<char>(c))
            return const_cast<char *>(s);
        if (!*s)
            return nullptr;
    }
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

// The one formatted write the engine makes, its offsets template: %u and
// %X of unsigned long long, with a width, a precision and the 0 flag, as
// printf has them; other text is copied.  Returns the length written, the
// terminating NUL aside.
extern "C" int snprintf(char *out, size_t size, const char *fmt, ...) noexcept
{
    va_list ap;
    va_start(ap, fmt);
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < size)
            out[n] = c;
        n++;
    };
    for (const char *f = fmt; *f; f++) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        bool zero = f[1] == '0';
        f += zero;
        unsigned width = 0, prec = 1;
        while (*++f >= '0' && *f <= '9')
            width = width * 10 + static_cast<unsigned>(*f - '0');
        if (*f == '.') {
            prec = 0;
            while (*++f >= '0' && *f <= '9')
                prec = prec * 10 + static_cast<unsigned>(*f - '0');
        }
        while (*f == 'l')
            f++;
        unsigned base = *f == 'X' ? 16 : 10;
        uint64_t v = va_arg(ap, unsigned long long);
        char digits[24];
        unsigned k = 0;
        do {
            uint64_t d;
            v = divide(v, base, &d);
            digits[k++] = "0123456789ABCDEF"[d];
        } while (v);
        for (; k < prec;)
            digits[k++] = '0';
        for (unsigned i = k; i < width; i++)
            put(zero ? '0' : ' ');
        while (k)
            put(digits[--k]);
    }
    if (size)
        out[n < size ? n : size - 1] = '\0';
    va_end(ap);
    return static_cast<int>(n);
}

namespace plat {

// ---- The services ------------------------------------------------------------

// The command tail in the PSP, at offset 0x80 of the segment: its length,
// then the text and a CR.  The words are the arguments; DOS hands a
// program no name of its own before 3.0, so the first is the banner's.
static char tail[128];
static char *args[64];

void start(int &argc, char **&argv)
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
    argc = n;
    argv = args;
}

size_t growout(size_t)
{
    return 0; // no pipes
}

// The stream of the one file opened: its DOS handle, behind a FILE pointer
// that nothing reads through.
static int fh = -1;

FILE *openrb(const char *name)
{
    regs r = dos({0x3D00, 0, 0, near(name), 0}); // open, read-only
    if (r.carry)
        return nullptr;
    fh = r.ax;
    return reinterpret_cast<FILE *>(&fh);
}

int handle(FILE *f)
{
    return *reinterpret_cast<int *>(f);
}

// A device (CON, NUL, a serial port) by IOCTL's word, which has no length
// and is read to its end; a file by a seek to its end, and back.
long long filelength(int handle)
{
    auto h = static_cast<uint16_t>(handle);
    regs dev = dos({0x4400, h, 0, 0, 0});
    if (!dev.carry && (dev.dx & 0x80))
        return 0;
    regs here = dos({0x4201, h, 0, 0, 0});
    regs end = dos({0x4202, h, 0, 0, 0});
    if (here.carry || end.carry)
        return -1;
    dos({0x4200, h, here.dx, here.ax, 0});
    return static_cast<long long>(uint32_t{end.dx} << 16 | end.ax);
}

int isdir(int)
{
    return 0; // DOS does not open a directory
}

void deadline(int) {}

got rdblk(int handle, void *p, size_t n)
{
    regs r = dos({0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(n), near(p), 0});
    return {r.carry ? -1L : static_cast<long>(r.ax), 0};
}

// Standard output is handle 1, a file when redirected: a write that takes
// less than it is given has found the disk full.
int wrout(const void *p, size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        regs r = dos({0x4000, 1, static_cast<uint16_t>(n), near(s), 0});
        if (r.carry || r.ax == 0)
            return -1;
        s += r.ax;
        n -= r.ax;
    }
    return 0;
}

int utf8()
{
    return 0;
}

} // namespace plat
