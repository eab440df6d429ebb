// SPDX-License-Identifier: MIT
//
// tavlik - hexadecimal dump of one file
//
//     tavlik FILE
//
// Sixteen bytes a line: the offset of the line's first byte in decimal and
// in hexadecimal, each byte as two upper-case hex digits, and a text column
// in which printable ASCII stands for itself and any other byte for a dot.
// A short last line is padded so that its text column lines up:
//
//       0/00000 54 41 56 4C 49 4B 0A 00 01 7F 80 FF 20 7E 41 42   TAVLIK...... ~AB
//      16/00010 43 44 45                                          CDE
//
//
//  Done. . .
//
// The offset fields widen when the offset needs more digits.  Every run that
// names a file ends with the closing message.  A file is dumped to the
// length it had when it was opened; pipes, devices and /proc files, which
// have no length up front, are read to their end.
//
// Exit status: 0 after a dump, 1 when the file cannot be opened or read or
// standard output cannot be written, 255 after the usage text.  Every line
// ends in the platform's line end: CR LF on Windows.  A name echoed in a
// message shows its control characters (C0, DEL and C1, as the locale's
// character set has them) as '?', so that, like the text column, it cannot
// send the terminal an escape sequence.
//
// This file is the driver: the arguments, the open and the messages.  The
// dump itself is the engine's, in dump.cpp.

#include <cstdint>

#include "dump.h"
#include "platform.h"

int main(int argc, char **argv)
{
    plat::start(argc, argv);
    int status = 0;
    if (argc != 2) {
        say("\nTAVLIK.EXE - HEX dump. V1.0\n");
        say("\nUsage: TAVLIK 'file_name'\n");
        // 255, not -1: cmd.exe's "if errorlevel 1" takes -1 for success.
        status = 255;
    } else {
        int done = 0;
        while (!done) {
            infile = plat::openrb(argv[1]);
            int handle = infile ? plat::handle(infile) : -1;
            if (!infile || plat::isdir(handle)) {
                say("\n\nUnable to open file: %s\n", argv[1]);
                status = 1;
                done = 1;
            } else {
                long long len = plat::filelength(handle);
                // No length up front (or a failed query): read to the end.
                flngth = len > 0 ? static_cast<uint64_t>(len) : UINT64_MAX;
                done = do_it();
                if (rderr) {
                    say("\n\nUnable to read file: %s\n", argv[1]);
                    status = 1;
                }
            }
        }
        say("\n\nDone. . .\n");
    }
    if (flushout() != 0)
        status = 1;
    return status;
}
