// SPDX-License-Identifier: MIT
//
// The dump as it should look, made the slow and obvious way: one formatted
// write for each piece of a line, straight from the layout's format strings.
// It shares no code with the program, so that the two can be held against
// each other.
#ifndef TAVLIK_MODEL_H
#define TAVLIK_MODEL_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace model {

// The line end of a dump line as the formatter of this platform makes it.
// (The end-to-end tests take the program's line end from how it is run.)
#ifdef _WIN32
inline const std::string eol = "\r\n";
#else
inline const std::string eol = "\n";
#endif

inline const std::string done = "\n\nDone. . .\n";
inline const std::string usage = "\nTAVLIK.EXE - HEX dump. V1.0\n\nUsage: TAVLIK 'file_name'\n";

inline std::string cant_open(const std::string &name)
{
    return "\n\nUnable to open file: " + name + "\n";
}

inline std::string cant_read(const std::string &name)
{
    return "\n\nUnable to read file: " + name + "\n";
}

// A name as shown outside a UTF-8 locale, where a terminal in 8-bit mode
// takes every byte 0x80 to 0x9F for a control, as it takes C0 and DEL.
inline std::string eight_bit(const std::string &name)
{
    std::string s;
    for (unsigned char c : name)
        s += c < 0x20 || (c >= 0x7F && c < 0xA0) ? '?' : static_cast<char>(c);
    return s;
}

// The offset fields of the line at off: the decimal offset, a slash, the
// hex offset and a space.
inline std::string offsets(uint64_t off)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6llu/%5.5llX ", static_cast<unsigned long long>(off),
                  static_cast<unsigned long long>(off));
    return buf;
}

// One dump line for the n bytes (1 to 16) at b, the first at offset off.
inline std::string line(uint64_t off, const unsigned char *b, size_t n)
{
    char buf[64];
    std::string out = offsets(off), str1;
    size_t i = 0;
    for (; i < n; i++) {
        std::snprintf(buf, sizeof buf, "%2.2X ", static_cast<unsigned>(b[i]));
        out += buf;
        str1 += b[i] >= 32 && b[i] <= 126 ? static_cast<char>(b[i]) : '.';
    }
    for (; i < 16; i++)
        out += "   ";
    out += "  " + str1 + eol;
    return out;
}

// The dump lines of data, whose first byte is at offset base.
inline std::string lines(const std::string &data, uint64_t base = 0)
{
    std::string out;
    const auto *b = reinterpret_cast<const unsigned char *>(data.data());
    for (size_t at = 0; at < data.size(); at += 16)
        out += line(base + at, b + at, data.size() - at < 16 ? data.size() - at : 16);
    return out;
}

// Length of a full line at offset off.
inline uint64_t linelen(uint64_t off)
{
    return offsets(off).size() + 16 * 3 + 2 + 16 + eol.size();
}

// Bytes of output before the line at offset x (a multiple of 16), counted
// band by band: the line length changes only where an offset field widens.
inline uint64_t before(uint64_t x)
{
    uint64_t total = 0, at = 0;
    while (at < x) {
        uint64_t next = x;
        for (uint64_t p = 1000000; p != 0 && p <= UINT64_MAX / 10; p *= 10)
            if (p > at && p < next)
                next = p;
        for (uint64_t p = 0x100000; p != 0; p <<= 4)
            if (p > at && p < next)
                next = p;
        total += (next - at) / 16 * linelen(at);
        at = next;
    }
    return total;
}

} // namespace model

#endif
