// SPDX-License-Identifier: MIT
//
// Runs the built program as a user would: a fresh process, its standard
// output and error captured separately, its exit status as the shell sees it.
#ifndef TAVLIK_PROC_H
#define TAVLIK_PROC_H

#include <string>
#include <utility>
#include <vector>

struct result {
    std::string out, err;
    int status; // the exit status, or 128 + the signal that ended the process
};

// The program's path: $TAVLIK_BIN when set (another build of it, for one),
// else the one built beside the tests.  $TAVLIK_WINE names a Windows build
// instead, which run() starts under wine ($TAVLIK_WINE_LOADER: the command
// that runs it instead of wine).
const char *tavlik();

// Whether the program under test is a Windows build, whose line end is CR LF.
bool windows();
// text with every "\n" as the line end of the program under test.
std::string nl(const std::string &text);

// Runs tavlik with args; input, when given, is fed through a pipe as its
// standard input.
result run(const std::vector<std::string> &args, const std::string *input = nullptr);

// Runs tavlik with its standard output and error on a terminal of its own
// (on which wine gives a Windows build a console); out is what the terminal
// was sent, escape sequences included.
result run_on_terminal(const std::vector<std::string> &args);

// Runs sh -c cmd with the program's path as $0 and args as $1 and on, for
// runs that need the shell's redirections.
result shell(const std::string &cmd, const std::vector<std::string> &args);

// A run whose output the test reads at its own pace.
struct child {
    int pid = -1, out = -1, err = -1;
    bool file = false; // out and err are files (a Windows build under wine)
};
// What the parent leaves the program with, besides its output pipe.
struct launch {
    enum { dflt, ignored, blocked } sigpipe = dflt; // the broken-pipe signal
    bool nonblocking = false; // the output pipe in non-blocking mode, as a careless parent may
    bool session = false;     // the program leads a session of its own, with no terminal
    // The output a stream socket with a send timeout, as services and test
    // harnesses set, instead of a pipe.  At 5 s it is long enough that a
    // program waiting on its reader waits in the write itself.
    bool socket = false;
    // The output a packet socket instead, each write of the program one
    // packet that a read takes whole: the test sees the program's writes.
    bool packets = false;
    // The output this file instead of a pipe (out is then -1).
    std::string into;
    // The output pipe made this many bytes large first, where it can be.
    int pipe_size = 0;
    // The output a file sealed against writing, whose writes fail with EPERM
    // (Linux's memfd).
    bool sealed = false;
    // The real-time interval timer started this many ms before the program,
    // as `alarm` in a wrapper or a supervisor's setitimer does.
    int alarm_ms = 0;
    // Signals blocked, as the parent leaves them: SIGALRM, or every one.
    enum { unmasked, sigalrm, everything } masked = unmasked;
    // The program run through this command and its arguments (a tracer).
    std::vector<std::string> through;
    // Set in the program's environment, and then these taken out of it.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
};
// The program's locale is C.UTF-8 unless h.env sets another.  The output
// pipe is left at the size the system gives it.  A Windows build
// writes into files instead, and takes none of h.
child spawn(const std::vector<std::string> &args, launch h = {});
// Up to n bytes, fewer only at the end, or once ms milliseconds have passed
// when ms is not negative.  From a file, only that time tells the end.
std::string readsome(child &c, size_t n, int ms = -1);
result finish(child &c); // the rest of the output, and the status
// Once the program has ended (its output read to the end), the number of
// its write calls, which the system keeps until finish; -1 where the system
// does not tell (Linux's /proc/PID/io does).
long long writes(child &c);
// Whether the program has ended, without reaping it, so that finish still
// has its status; false for a Windows build's, which the harness cannot ask.
bool ended(const child &c);
// While the program runs, its read calls, the times it slept of its own
// accord and was woken, and the CPU time it took in ms (counted in the
// system's clock ticks, of 10 ms on most); -1 where the system does not
// tell.
struct costs {
    long long reads = -1, wakes = -1, cpu = -1;
};
costs count(const child &c);

// A file with the given content, removed when the test program ends.
std::string fixture(const std::string &name, const std::string &content);
std::string scratch(); // a private folder for this test program

#endif
