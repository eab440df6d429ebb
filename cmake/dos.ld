/* SPDX-License-Identifier: MIT
 * A .COM image: loaded at offset 0x100 of its segment, behind the PSP, and
 * run from its first byte; the zero-filled data follow it, unstored, and
 * the stack is at the top of the block DOS gave it, at most the segment's
 * (the start-up, src/dos_crt.cpp, checks that it holds 4 KiB of stack). */
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.ctors*) }
}
/* What the stack needs, from the segment's 64 KiB. */
ASSERT(__bss_end <= 0xF000, "the program leaves the stack less than 4 KiB of its segment")
