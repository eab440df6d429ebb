// SPDX-License-Identifier: MIT
//
// libFuzzer target for the line formatter: each input is a run of records,
// an offset and a chunk of 1 to 16 bytes, and every chunk's line must be the
// reference model's, on every path.  The input from the first record's
// chunk on, the records after it included, is also laid out as consecutive
// lines from that record's offset, up to 60 of them: runs long enough for
// the paths that take two lines at a time, across the points where the
// offset fields change.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../shared/lines.h"
#include "../shared/model.h"

namespace {

// Offsets where a field widens or a template is renewed, and beyond 2^32.
const uint64_t marks[] = {0,
                          10000,
                          0x10000,
                          1000000,
                          0x100000,
                          10000000,
                          0x1000000,
                          100000000,
                          0x10000000,
                          1000000000,
                          uint64_t{1} << 31,
                          uint64_t{1} << 32,
                          10000000000,
                          uint64_t{1} << 40,
                          10000000000000000000u,
                          uint64_t{1} << 60};

// An offset from 9 bytes: near a mark (by a small number of lines either
// way) or anywhere, always a multiple of 16 with room for 64 lines after it.
uint64_t pick(const uint8_t *p)
{
    uint64_t raw;
    memcpy(&raw, p + 1, sizeof raw);
    uint64_t at = raw;
    if (p[0] & 1) {
        uint64_t m = marks[(p[0] >> 1) % (sizeof marks / sizeof marks[0])];
        int64_t lines = static_cast<int16_t>(raw & 0xFFFF) % 700;
        at = lines < 0 && m < static_cast<uint64_t>(-lines) * 16
                 ? 0
                 : m + static_cast<uint64_t>(lines) * 16;
    }
    at &= ~uint64_t{15};
    return at > UINT64_MAX - 16 * 64 ? at - 16 * 64 : at;
}

void check(uint64_t at, const unsigned char *b, size_t n)
{
    std::string data(reinterpret_cast<const char *>(b), n);
    std::string want = model::lines(data, at);
    for (int level = PORTABLE; level <= top_level(); level++)
        if (format(at, b, n, level) != want)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *first = nullptr, *end = data + size;
    uint64_t first_at = 0;
    while (size >= 10) {
        uint64_t at = pick(data);
        size_t n = data[9] % 16 + 1u;
        data += 10;
        size -= 10;
        if (n > size)
            n = size;
        if (n == 0)
            break;
        check(at, data, n);
        if (!first) {
            first = data;
            first_at = at;
        }
        data += n;
        size -= n;
    }
    if (first) {
        size_t n = static_cast<size_t>(end - first);
        check(first_at, first, n < 16 * 60 ? n : 16 * 60);
    }
    return 0;
}
