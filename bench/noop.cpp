// SPDX-License-Identifier: MIT
//
// The floor of start-up: a static program that does nothing but exit, with
// no C library to set up.  Built with -static -nostdlib; x86-64 Linux only.
extern "C" [[noreturn]] void _start()
{
    asm volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall"); // exit(0)
    __builtin_unreachable();
}
