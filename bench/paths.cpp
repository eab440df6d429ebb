// SPDX-License-Identifier: MIT
//
// One path of full lines alone, for the speed guards: lays out a file's
// bytes through the path of LEVEL (dump.h: 0 portable, 1 the 16-byte
// shuffles, 2 AVX2, 3 AVX-512) as the dump loop makes them, 64 KiB at a
// time, and writes nothing.  callgrind then counts that path's
// instructions on any CPU that runs it, whichever path the program itself
// would take there.
//
//     paths LEVEL FILE
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../src/dump.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: paths LEVEL FILE\n", stderr);
        return 2;
    }
    int level = std::atoi(argv[1]);
    if (level < PORTABLE || level > have_simd()) {
        std::fprintf(stderr, "paths: this CPU has no level %d\n", level);
        return 2;
    }
    std::FILE *f = std::fopen(argv[2], "rb");
    if (!f)
        return 1;
    enum { BLOCK = 64 * 1024 };
    static unsigned char in[BLOCK];
    std::vector<char> out((BLOCK / 16 + 1) * LINEMAX);
    unsigned long long at = 0;
    for (size_t n; (n = std::fread(in, 1, BLOCK, f)) > 0; at += n)
        layout(out.data(), at, in, n, level);
    std::fclose(f);
    return 0;
}
