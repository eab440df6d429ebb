// SPDX-License-Identifier: MIT
//
// A driver for the fuzz target where libFuzzer is not at hand (GCC, other
// CPUs): runs it on every file named, and on random inputs from a fixed
// seed.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    int files = 0;
    for (int i = 1; i < argc; i++) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(b.data(), b.size());
        files++;
    }
    std::mt19937 rng(42);
    const int rounds = 20000;
    for (int r = 0; r < rounds; r++) {
        std::vector<uint8_t> b(rng() % 600);
        for (auto &c : b)
            c = static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("%d files and %d random inputs: all lines match the model\n", files, rounds);
    return 0;
}
