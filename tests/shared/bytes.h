// SPDX-License-Identifier: MIT
//
// Bytes for the tests, and the bytes a dump shows: random inputs of a fixed
// seed, and the whole lines of a dump read back into the offset of each
// and the bytes of its hex column.
#ifndef TAVLIK_BYTES_H
#define TAVLIK_BYTES_H

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// n random bytes, the same for the same seed on every run.
inline std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// A dump line read back: its offset and the bytes its hex column holds.
struct dumped {
    uint64_t off;
    std::string bytes;
};

// The whole lines of a dump (each ended by '\n'), read back; anything
// after the last line end is left out.
inline std::vector<dumped> shown_lines(const std::string &out)
{
    std::vector<dumped> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = out.substr(at, end - at);
        size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue; // a message's line, or an empty one
        size_t hex = line.find(' ', slash) + 1;
        dumped l{std::strtoull(line.c_str(), nullptr, 10), ""};
        for (size_t i = 0; i < 16 && hex + 3 * i + 2 <= line.size() && line[hex + 3 * i] != ' ';
             i++)
            l.bytes += static_cast<char>(std::stoi(line.substr(hex + 3 * i, 2), nullptr, 16));
        lines.push_back(l);
    }
    return lines;
}

// The bytes that the whole lines of a dump show, one after the other.
inline std::string shown_bytes(const std::string &out)
{
    std::string bytes;
    for (const auto &l : shown_lines(out))
        bytes += l.bytes;
    return bytes;
}

#endif
