// SPDX-License-Identifier: MIT
//
// A producer that writes at a steady pace, as a network stream does:
//
//     paced MB_PER_S WRITE_BYTES TOTAL_BYTES > pipe
//
// Writes TOTAL_BYTES of random bytes to standard output in writes of
// WRITE_BYTES, each at its time on a fixed schedule; a write that falls
// behind is made at once, and the schedule is not moved.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: paced MB_PER_S WRITE_BYTES TOTAL_BYTES\n", stderr);
        return 2;
    }
    double rate = std::atof(argv[1]) * 1e6;
    size_t size = std::strtoul(argv[2], nullptr, 10);
    unsigned long long total = std::strtoull(argv[3], nullptr, 10);
    if (rate <= 0 || size == 0)
        return 2;
#ifdef PR_SET_TIMERSLACK
    prctl(PR_SET_TIMERSLACK, 1UL); // wake on time, not up to 50 us late
#endif
    std::string buf(1 << 20, '\0');
    std::mt19937 rng(1);
    for (auto &c : buf)
        c = static_cast<char>(rng());
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long sent = 0;
    for (unsigned long long k = 0; sent < total; k++) {
        double at = static_cast<double>(k * size) / rate;
        timespec due = start;
        due.tv_sec += static_cast<time_t>(at);
        due.tv_nsec += static_cast<long>((at - static_cast<double>(static_cast<time_t>(at))) * 1e9);
        if (due.tv_nsec >= 1000000000) {
            due.tv_sec++;
            due.tv_nsec -= 1000000000;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        size_t n = total - sent < size ? static_cast<size_t>(total - sent) : size;
        const char *p = buf.data() + sent % (buf.size() - size);
        for (size_t left = n; left > 0;) {
            ssize_t w = write(1, p, left);
            if (w <= 0)
                return 1;
            p += w;
            left -= static_cast<size_t>(w);
        }
        sent += n;
    }
    return 0;
}
