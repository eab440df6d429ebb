// SPDX-License-Identifier: MIT
//
// End-to-end tests of the line layout of the whole program, and many random files against the
// model.
#include "e2e.h"

namespace {

// ---- The line layout -----------------------------------------------------

// Written out by hand from the layout, so that the model is checked too.
TEST(Layout, LiteralLines)
{
    std::string one = "     0/00000 41 " + std::string(45, ' ') + "  A\n";
    EXPECT_EQ(model::lines("A"), one);
    EXPECT_EQ(run({fixture("one", "A")}).out, nl(one + model::done));

    std::string data = random_bytes(32, 1) + std::string("AB\0\x7F~", 5);
    std::string last = "    32/00020 41 42 00 7F 7E " + std::string(33, ' ') + "  AB..~\n";
    std::string out = run({fixture("thirtyseven", data)}).out, tail = nl(last + model::done);
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.size(), 2 * (13 + 48 + 2 + 16 + nl("\n").size()) + tail.size());

    std::string first = "     0/00000 ";
    for (int i = 0; i < 16; i++)
        first += "20 ";
    first += "  " + std::string(16, ' ') + "\n";
    std::string second = "    16/00010 7E " + std::string(45, ' ') + "  ~\n";
    out = run({fixture("seventeen", std::string(16, ' ') + "~")}).out;
    EXPECT_TRUE(same_dump(nl(first + second + model::done), out));
}

TEST(Layout, LengthsAroundLineAndBlockBoundaries)
{
    const size_t lengths[] = {1,     2,     15,    16,    17,    31,    32,    33,    47,
                              48,    49,    255,   256,   257,   4095,  4096,  4097,  65519,
                              65520, 65535, 65536, 65537, 65551, 65552, 65553, 131079};
    for (size_t n : lengths) {
        std::string data = random_bytes(n, static_cast<unsigned>(n));
        result r = run({fixture("len", data)});
        SCOPED_TRACE("length " + std::to_string(n));
        expect_dump(r, data);
    }
}

TEST(Layout, AllByteValues)
{
    std::string up, down;
    for (int b = 0; b < 256; b++) {
        up += static_cast<char>(b);
        down += static_cast<char>(255 - b);
    }
    std::string data = up + down + up.substr(7) + down.substr(3);
    std::string out = run({fixture("bytes", data)}).out;
    EXPECT_TRUE(same_dump(nl(model::lines(data) + model::done), out));
    // No control character, NUL or high byte ever reaches the text column.
    for (char c : out)
        EXPECT_TRUE(c == '\n' || (c == '\r' && windows()) || (c >= 0x20 && c <= 0x7E))
            << static_cast<int>(c);
}

// ---- Randomized differential test -----------------------------------------

// Many files of random length and content against the model: lengths near
// line and block boundaries and past the points where the offset fields
// widen; contents from byte classes that take different paths (printable,
// control, high, the edges 0x1F 0x20 0x7E 0x7F 0x80).
TEST(Random, MatchesTheModel)
{
    std::mt19937 rng(20261222);
    const unsigned char edges[] = {0x00, 0x1F, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0xFF, '.', 0x0A};
    for (int round = 0; round < 300; round++) {
        size_t n;
        switch (rng() % 6) {
        case 0: n = rng() % 64; break;
        case 1: n = 16 * (1 + rng() % 300) + rng() % 3 - 1; break; // 16k - 1, 16k, 16k + 1
        case 2: n = 65536 * (1 + rng() % 3) + rng() % 33 - 16; break;
        case 3: n = rng() % 20000; break;
        case 4: n = rng() % 70000; break;
        default: n = round % 10 == 0 ? 1000000 + rng() % 100000 : rng() % 2000; break;
        }
        std::string data(n, '\0');
        unsigned mode = rng() % 4;
        for (auto &c : data) {
            unsigned r = rng();
            switch (mode) {
            case 0: c = static_cast<char>(r); break;
            case 1: c = static_cast<char>(0x20 + r % 95); break;
            case 2: c = static_cast<char>(edges[r % sizeof edges]); break;
            default: c = static_cast<char>(r % 3 ? 0x20 + r % 95 : r); break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", length " + std::to_string(n));
        bool piped = rng() % 4 == 0;
        if (piped && !windows())
            expect_dump(run({"/dev/stdin"}, &data), data);
        else
            expect_dump(run({fixture("random", data)}), data);
        if (HasFailure())
            break;
    }
}

} // namespace
