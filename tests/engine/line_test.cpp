// SPDX-License-Identifier: MIT
//
// The line formatter against the reference model, from any offset and on
// every path: where the offset fields widen, where their templates are
// renewed, and for random lines.
#include <gtest/gtest.h>

#include <random>

#include "../shared/bytes.h"
#include "../shared/lines.h"
#include "../shared/model.h"
#include "../shared/same_dump.h"

namespace {

// n random bytes, of a seed that rng draws.
std::string some_bytes(std::mt19937_64 &rng, size_t n)
{
    return random_bytes(n, static_cast<unsigned>(rng()));
}

// Every path this CPU runs: the portable one, and the shuffles up to the
// widest it has.
void expect_every_path(uint64_t start, const std::string &data)
{
    static const char *const names[] = {"portable", "shuffle", "AVX2", "AVX-512"};
    const auto *b = reinterpret_cast<const unsigned char *>(data.data());
    std::string want = model::lines(data, start);
    for (int level = PORTABLE; level <= top_level(); level++)
        EXPECT_TRUE(same_dump(want, format(start, b, data.size(), level)))
            << names[level] << " path, from " << start;
}

TEST(Lines, WhereTheOffsetFieldsWiden)
{
    std::mt19937_64 rng(1);
    std::vector<uint64_t> marks = {uint64_t{1} << 31, uint64_t{1} << 32, uint64_t{1} << 63};
    for (uint64_t p = 10000; p <= UINT64_MAX / 10; p *= 10)
        marks.push_back(p);
    for (uint64_t p = 0x10000; p != 0; p <<= 4)
        marks.push_back(p);
    for (uint64_t m : marks) {
        uint64_t start = (m - 80) & ~uint64_t{15};
        expect_every_path(start, some_bytes(rng, 160 + rng() % 16));
    }
    // The last lines that an offset can have.
    expect_every_path(UINT64_MAX - 16 * 8 + 1, some_bytes(rng, 16 * 8));
}

TEST(Lines, AcrossTemplateRenewals)
{
    // The decimal template is renewed every 625 lines, the hex one every 4096.
    std::mt19937_64 rng(2);
    for (uint64_t start :
         {uint64_t{0}, uint64_t{9984}, uint64_t{999936}, uint64_t{0xFFFF0}, uint64_t{4294960000}})
        expect_every_path(start, some_bytes(rng, 16 * 5000 + 7));
}

TEST(Lines, RandomStartsAndLengths)
{
    std::mt19937_64 rng(3);
    for (int round = 0; round < 3000; round++) {
        unsigned bits = static_cast<unsigned>(rng() % 64);
        uint64_t start = (rng() >> bits) & ~uint64_t{15};
        if (start > UINT64_MAX - 4096)
            start -= 4096;
        expect_every_path(start, some_bytes(rng, 1 + rng() % 200));
        if (HasFailure())
            break;
    }
}

// The engine takes the shuffle paths exactly where the compiler's own test
// of the CPU says it can: on x86, SSSE3 (CPUID leaf 1, ECX bit 9), then
// AVX2, then AVX-512 (F, BW, VL, VBMI; not on Windows) where the build has
// those paths; every AArch64 has NEON.
TEST(Cpu, ShufflesWhereTheCpuHasThem)
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(_MSC_VER)
    bool zmm = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#ifdef _WIN32
    zmm = false;
#endif
    int want = zmm                               ? AVX512
               : __builtin_cpu_supports("avx2")  ? AVX2
               : __builtin_cpu_supports("ssse3") ? SHUFFLE
                                                 : PORTABLE;
    EXPECT_EQ(have_simd(), want);
#elif defined(__aarch64__) || defined(_M_ARM64)
    EXPECT_EQ(have_simd(), SHUFFLE);
#else
    GTEST_SKIP() << "no compiler's test of this CPU to hold the engine's against";
#endif
}

} // namespace
