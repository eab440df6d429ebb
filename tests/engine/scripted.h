// SPDX-License-Identifier: MIT
//
// A scripted system underneath the engine, for the tests: a fourth form of
// platform.h beside the POSIX, Windows and DOS ones (platform_scripted.cpp),
// linked into a second build of the engine that only the reader's tests
// use.  Its one input is a device whose bytes come on a script; its clock
// is simulated, and moves only while a read waits or while the script
// says the program lost the CPU; its deadline ticks on that clock; its
// writes are recorded with the time they were made.  Nothing in it sleeps
// or looks at a real clock, so every run of a script gives the same record.
#ifndef TAVLIK_SCRIPTED_H
#define TAVLIK_SCRIPTED_H

#include <string>
#include <utility>
#include <vector>

namespace scripted {

// How a read of the device waits, as the POSIX layer sees it.
enum kind {
    // Returns at once what it has, and when it has nothing waits for the
    // first bytes to come: a pipe, a FIFO, a terminal, a socket.  poll
    // tells whether it has bytes.
    returns,
    // Waits until it has filled the whole request, and returns what it has
    // by then when a tick of the deadline breaks it off, or fails with
    // EINTR when it has nothing: /dev/hwrng waiting for its lock, which a
    // second reader (rngd, the kernel's own hwrng thread) holds.  poll
    // always says ready.
    fills,
    // As fills, but a tick ends the read only once the piece under way has
    // come, as /dev/hwrng's wait for its device is not broken off by a
    // signal: its read then returns that piece with what it had.
    fetches,
    // As returns, but it hands out one record (a piece) a read, and turns
    // down a read too small for the next record (EINVAL), which it then
    // drops: /dev/kmsg, whose reader moves past it (as streams_test's
    // kernel log test sees it do on this machine's kernel).
    records,
    // As records, but a read too small for the next record gets as much of
    // it as it asked for, and the rest is lost: hidraw.
    cuts,
    // As returns, but no tick breaks off a read that waits: it returns
    // once bytes come, and poll always says ready: a FUSE file whose server
    // ignores interrupts (libfuse's default).
    waits,
};

struct piece {
    long long at;      // ms from the start
    std::string bytes; // come at once
};

struct device {
    kind how = returns;
    std::vector<piece> pieces; // in the order of their times
    long long end = 0;         // ms: the data ends here, once every piece has been read
    bool fails = false;        // at the end a read fails (EIO) instead of ending
    bool endless = false;      // a read always has its whole request at once (/dev/zero)
    // A file of known length, read as the program reads a regular file;
    // -1 for a stream.  Its bytes come as the pieces say (all at 0 for a
    // local file), and no tick breaks off a read of it: one that finds
    // nothing waits for the next piece, then returns what it has (returns:
    // FUSE, NFS) or waits until it has the whole request (fills: the page
    // cache of a file system whose device stalls).
    long long length = -1;
    // A regular file with no length up front, read as a stream (a /proc
    // file, a FUSE file of size 0): the system keeps no deadline for its
    // reads (plat::isfile).
    bool file = false;
    // Before the read of this index (0 is the first), the program loses the
    // CPU for this many ms, as a busy machine makes it, while making lines.
    std::vector<std::pair<int, long long>> stalls;
    // As the read of this index returns with bytes, the program is held
    // for this many ms (a stop and continue, a tracer), and a tick that
    // lands meanwhile makes the read late.
    std::vector<std::pair<int, long long>> lands;
    // Writes fail once this many bytes have been written; -1: never.
    long long wfail = -1;
    // The system makes no timer (macOS, or a refused timer_create): a read
    // under the deadline waits in poll for the time left, and gives up once
    // it has passed with nothing ready.
    bool notimer = false;
    // The system cannot be asked whether a read would wait (as on Windows
    // and DOS): a read under the deadline gives up at once, late, as the
    // Windows layer's read of a pipe it cannot peek does, and a pause is
    // told nothing of the stream (UNSURE).
    bool unsure = false;
    // Standard output is a pipe that the program may enlarge to this many
    // bytes; 0: no pipe.
    size_t pipe = 0;
    // After do_it, the message for a failed read naming this, as main
    // writes it, where the run's read failed; "": none.
    std::string name;
    // The locale reads text as UTF-8 (plat::utf8), so that a name's
    // characters go into the output whole.
    bool utf8 = false;
    // Each write waits this many ms for the output to take it (a reader
    // of the output that stops); a tick while it waits wakes the program.
    long long wwait = 0;
};

struct write {
    long long at;      // ms
    std::string bytes; // as written
};

struct record {
    int status = -1;              // do_it's result; -1: the run would never end, -2: it crashed
    int rderr = 0;                // the engine's read-failure flag
    long long ended = 0;          // ms: when do_it returned, or the run was stopped
    long long refused = 0;        // records dropped: turned down or cut
    std::vector<write> writes;    // every write, the final flush's included
    std::vector<long long> wakes; // when a waiting read or write was woken: by bytes, by a tick
    std::vector<std::pair<long long, size_t>> reads; // when each read was made, and its size asked
};

// Runs the engine's do_it, then its final flush, on d, in a process of its
// own (the engine's state lives for one run), and returns what it did.
record run(const device &d);

} // namespace scripted

#endif
