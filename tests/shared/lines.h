// SPDX-License-Identifier: MIT
//
// The engine's line layout as a string, from any offset, on each of its
// paths.
#ifndef TAVLIK_LINES_H
#define TAVLIK_LINES_H

#include <string>

#include "../../src/dump.h"

// The dump lines of the n bytes at b, the first at offset start (a multiple
// of 16), as the engine's loop makes them; full lines through the path of
// level (dump.h names them).
inline std::string format(uint64_t start, const unsigned char *b, size_t n, int level)
{
    std::string out((n / 16 + 1) * LINEMAX, '\0');
    char *end = layout(&out[0], start, b, n, level);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

// The highest level this build runs here: the CPU's own; in the build
// whose intrinsics are SIMDe's portable forms (TAVLIK_SIMDE), AVX512 too,
// on any CPU that runs the levels below it.
inline int top_level()
{
#ifdef TAVLIK_SIMDE
    return AVX512;
#else
    return have_simd();
#endif
}

#endif
