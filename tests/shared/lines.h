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

#endif
