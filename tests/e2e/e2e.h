// SPDX-License-Identifier: MIT
//
// What the end-to-end tests share: the built program is run through proc.h,
// on fixtures, and its output held byte for byte against the reference
// model (../shared/model.h) with same_dump().  Each *_test.cpp beside it,
// in tests/e2e/, holds one behaviour's tests; all of them make the one
// test program, dump_test.  The engine's own tests, in-process, are in
// tests/engine/ (tests/README.md says where a new test goes).
#ifndef TAVLIK_E2E_H
#define TAVLIK_E2E_H

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "../../src/dump.h"
#include "../shared/bytes.h"
#include "../shared/model.h"
#include "../shared/same_dump.h"
#include "proc.h"

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void expect_dump(const result &r, const std::string &data)
{
    std::string want = nl(model::lines(data) + model::done);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_dump(want, r.out));
}

// Whether the process sleeps, as it does in a read that waits; where there
// is no /proc to tell, after a pause.
inline bool asleep(int pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) {
        usleep(100000);
        return true;
    }
    size_t end = stat.rfind(')'); // the name in parentheses may hold anything
    return end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
}

// A terminal of the test's own: its master side, and its other side held
// open under the name the program opens, so that the terminal lives until
// the test closes both; raw (bytes passed on as they are) or canonical
// without echo (lines as typed, ^D their end).  slave is -1 on failure.
struct terminal {
    int master = -1, slave = -1;
    std::string name;
};
inline terminal open_terminal(bool raw)
{
    terminal t;
    t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0)
        return t;
    t.name = ptsname(t.master);
    int slave = open(t.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (slave < 0 || tcgetattr(slave, &mode) != 0)
        return t;
    if (raw)
        cfmakeraw(&mode);
    else
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(slave, TCSANOW, &mode) == 0)
        t.slave = slave;
    return t;
}

// A new FIFO of this name in the test's folder, its path; "" on failure.
inline std::string new_fifo(const std::string &name)
{
    std::string path = scratch() + "/" + name;
    unlink(path.c_str());
    return mkfifo(path.c_str(), 0600) == 0 ? path : "";
}

// For what a Windows build has not got, or does otherwise: pipes and FIFOs
// by name, /proc, signals, terminals, the shell's redirections.
#define POSIX_ONLY(why)                                                                            \
    if (windows())                                                                                 \
    GTEST_SKIP() << "not on Windows: " why

// For what not every POSIX system has.
#define NEEDS(path)                                                                                \
    if (access(path, F_OK) != 0)                                                                   \
    GTEST_SKIP() << "this system has no " path

// Adds tests/e2e/shim.cpp to the program's preloads with the given settings;
// returns the file that the shim makes once loaded, or "" where it cannot
// be (not Linux, a Windows build).  A test that finds no such file after
// the run has run a static build, and should skip.
inline std::string preload(launch &h, std::vector<std::pair<std::string, std::string>> set)
{
#ifdef TAVLIK_SHIM
    if (windows())
        return "";
    std::string mark = scratch() + "/shim-loaded";
    unlink(mark.c_str());
    for (auto &e : set)
        h.env.push_back(std::move(e));
    h.env.emplace_back("LD_PRELOAD", TAVLIK_SHIM);
    h.env.emplace_back("TAVLIK_SHIM_MARK", mark);
    // AddressSanitizer, when built in, wants its runtime before any preload.
    const char *asan = getenv("ASAN_OPTIONS");
    h.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    return mark;
#else
    (void)h;
    (void)set;
    return "";
#endif
}

inline bool loaded(const std::string &mark)
{
    return !mark.empty() && access(mark.c_str(), F_OK) == 0;
}

// Runs the program on args with the shim preloaded and the given settings;
// false when the shim did not load, and the test should skip.
inline bool run_shimmed(const std::vector<std::string> &args,
                        std::vector<std::pair<std::string, std::string>> set, result &r)
{
    launch h;
    std::string mark = preload(h, std::move(set));
    if (mark.empty())
        return false;
    child c = spawn(args, h);
    r = finish(c);
    return loaded(mark);
}

#define NO_SHIM_SKIP GTEST_SKIP() << "the program takes no preloaded library (a static build)"

#endif
