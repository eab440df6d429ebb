// SPDX-License-Identifier: MIT
//
// Start-up cost: runs a program again and again, as find -exec does.
//
//     spawn RUNS PROGRAM [ARGS...]
//
// Starts PROGRAM RUNS times, one after the other, its output to /dev/null,
// waits for each, and prints the mean microseconds and page faults a run.  Exits 1 if a run
// fails, so that a program that cannot start is never measured as fast.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: spawn RUNS PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    long runs = std::strtol(argv[1], nullptr, 10);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long k = 0; k < runs; k++) {
        pid_t pid;
        int status;
        if (posix_spawn(&pid, argv[2], &fa, nullptr, argv + 2, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    double us = (static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 +
                 static_cast<double>(b.tv_nsec - a.tv_nsec)) /
                1e3;
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    std::printf("%.1f %.1f\n", us / static_cast<double>(runs),
                static_cast<double>(ru.ru_minflt + ru.ru_majflt) / static_cast<double>(runs));
    return 0;
}
