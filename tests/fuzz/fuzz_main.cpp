// SPDX-License-Identifier: MIT
//
// A driver for the fuzz target where libFuzzer is not at hand (GCC, other
// CPUs): runs it on every file named, and on random inputs from a fixed
// seed.  With --part K/N first, it runs part K of N (0 to N - 1) of them:
// the files in part 0, and every Nth random input, so that N runs in
// parallel run every input once.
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
    int files = 0, part = 0, parts = 1, first = 1;
    if (argc > 2 && std::string(argv[1]) == "--part") {
        if (std::sscanf(argv[2], "%d/%d", &part, &parts) != 2 || parts < 1 || part < 0 ||
            part >= parts) {
            std::fprintf(stderr, "--part K/N: K from 0 to N - 1\n");
            return 2;
        }
        first = 3;
    }
    for (int i = first; i < argc && part == 0; i++) {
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
    int ran = 0;
    for (int r = 0; r < rounds; r++) {
        std::vector<uint8_t> b(rng() % 600);
        for (auto &c : b)
            c = static_cast<uint8_t>(rng());
        if (r % parts == part) {
            LLVMFuzzerTestOneInput(b.data(), b.size());
            ran++;
        }
    }
    std::printf("%d files and %d random inputs: all lines match the model\n", files, ran);
    return 0;
}
