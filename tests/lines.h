// SPDX-License-Identifier: MIT
//
// The program's own line formatter, taken in whole so that it can be driven
// line by line from any offset, on both of its paths.
#ifndef TAVLIK_LINES_H
#define TAVLIK_LINES_H

#define TAVLIK_NO_MAIN
#include "../src/tavlik.cpp"

#include <string>

// Whether this CPU runs the 16-byte shuffle path.
inline bool have_simd()
{
#ifdef SHUF
    return HAVE_SHUF();
#else
    return false;
#endif
}

// The dump lines of the n bytes at b, the first at offset start (a multiple
// of 16), as the formatter writes them; full lines through the shuffle path
// when simd is set.
inline std::string format(uint64_t start, const unsigned char *b, size_t n, bool simd)
{
    std::string out;
    char buf[PREMAX + BODY + 64];
    fields f = setoff(start);
    for (size_t at = 0; at < n; at += CHUNK) {
        auto k = static_cast<unsigned>(n - at < size_t{CHUNK} ? n - at : size_t{CHUNK});
        alignas(16) unsigned char chunk[CHUNK] = {};
        memcpy(chunk, b + at, k);
        char *o = simd ? line<1>(buf, f, chunk, k) : line<0>(buf, f, chunk, k);
        out.append(buf, static_cast<size_t>(o - buf));
    }
    return out;
}

// The rest of the program is not driven from here.
[[maybe_unused]] static int (*const unused_do_it)() = do_it;
[[maybe_unused]] static void (*const unused_say)(const char *, const char *) = say;

#endif
