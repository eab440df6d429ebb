// SPDX-License-Identifier: MIT
//
// The scripted form of platform.h (see scripted.h): its reads, deadline
// and writes keep the contract that the POSIX layer keeps on a real
// system, on a simulated clock.  Reads of a stream behave as the POSIX
// layer's rdblk does with a timer: a tick that lands while a read waits
// breaks it off (EINTR, or what a device had by then) and makes it late;
// one that lands while the program is busy elsewhere is seen at the next
// read, which gives up at once, late, when nothing is ready.
#include "scripted.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "../../src/dump.h"
#include "../../src/platform.h"

namespace {

// A run that goes on past these has a fault that keeps it going forever.
enum : long long { MAXREADS = 4000000, MAXMS = 100000000 };

const scripted::device *dev;
scripted::record rec;
long long now;           // ms
size_t next;             // the next piece to come
std::string avail;       // bytes come and not yet read
int interval;            // the deadline's, in ms; 0: none runs
long long tick_at;       // the deadline's next tick
long long expiry;        // no timer: when the deadline's wait is over; 0: none runs
bool ticked;             // a tick came while no read waited
long long written;       // bytes written so far
unsigned long long zero; // the endless stream's next byte
int sink = -1;           // where the child sends its record

size_t next_rec; // records: the next piece to hand out
size_t rec_left; // records: bytes of the record in hand not yet read

bool ended()
{
    return next == dev->pieces.size() && now >= dev->end;
}

// What poll says of the device: a device that fills its reads is always
// ready; any other only when it has bytes or has ended.
bool readable()
{
    bool fill =
        dev->how == scripted::fills || dev->how == scripted::fetches || dev->how == scripted::waits;
    return fill || dev->endless || !avail.empty() || ended();
}

// The clock moves to t: the pieces due by then come, and a tick that falls
// meanwhile, with no read waiting, waits for the next read.
void pass(long long t)
{
    while (interval && tick_at <= t) {
        ticked = true;
        tick_at += interval;
    }
    now = t;
    for (; next < dev->pieces.size() && dev->pieces[next].at <= now; next++)
        avail += dev->pieces[next].bytes;
}

void put(std::string &s, long long v)
{
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

long long get(const std::string &s, size_t &at)
{
    long long v = 0;
    if (at + sizeof v <= s.size())
        memcpy(&v, s.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

std::string getbytes(const std::string &s, size_t &at, size_t n)
{
    std::string b = at < s.size() ? s.substr(at, n) : "";
    at += n;
    return b;
}

// Sends the record to the parent and ends the child.
[[noreturn]] void report()
{
    std::string s;
    put(s, rec.status);
    put(s, rec.rderr);
    put(s, rec.ended);
    put(s, rec.refused);
    put(s, static_cast<long long>(rec.writes.size()));
    for (const auto &w : rec.writes) {
        put(s, w.at);
        put(s, static_cast<long long>(w.bytes.size()));
        s += w.bytes;
    }
    put(s, static_cast<long long>(rec.wakes.size()));
    for (long long t : rec.wakes)
        put(s, t);
    put(s, static_cast<long long>(rec.reads.size()));
    for (const auto &r : rec.reads) {
        put(s, r.first);
        put(s, static_cast<long long>(r.second));
    }
    for (size_t at = 0; at < s.size();) {
        ssize_t k = ::write(sink, s.data() + at, s.size() - at);
        if (k <= 0)
            break;
        at += static_cast<size_t>(k);
    }
    _exit(0);
}

// A run that would never end: the record so far, marked so.
[[noreturn]] void forever()
{
    rec.status = -1;
    rec.ended = now;
    report();
}

} // namespace

namespace plat {

void start(int &, char **&) {}

size_t growout(size_t most)
{
    return dev->pipe < most ? dev->pipe : most;
}

FILE *openrb(const char *)
{
    return nullptr;
}

int handle(FILE *)
{
    return 0;
}

long long filelength(int)
{
    return dev->length;
}

int isdir(int)
{
    return 0;
}

int isfile(int)
{
    return dev->file || dev->length >= 0;
}

void deadline(int ms)
{
    interval = dev->notimer || dev->file ? 0 : ms;
    tick_at = now + ms;
    expiry = dev->notimer && ms ? now + ms : 0;
    ticked = false;
}

namespace {

got rd(int index, void *p, size_t n)
{
    for (const auto &s : dev->stalls)
        if (s.first == index)
            pass(now + s.second);
    pass(now);
    auto *out = static_cast<char *>(p);
    if (dev->endless) {
        for (size_t i = 0; i < n; i++)
            out[i] = static_cast<char>(zero++ * 7 >> 3);
        return {static_cast<long>(n), 0, 0};
    }
    size_t copied = 0;
    auto take = [&] {
        size_t k = avail.size() < n - copied ? avail.size() : n - copied;
        memcpy(out + copied, avail.data(), k);
        avail.erase(0, k);
        copied += k;
    };
    if (dev->length >= 0) { // a file: no tick breaks off its reads
        for (;;) {
            take();
            if (copied == n || (copied > 0 && dev->how == scripted::returns) || ended())
                return {static_cast<long>(copied), 0, 0};
            pass(next < dev->pieces.size() ? dev->pieces[next].at : dev->end);
        }
    }
    // A record device hands out one piece a read, whole, or turns the read
    // down and drops the record, as /dev/kmsg moves its reader past it
    // (records), or cuts the piece to it and drops the rest (cuts).
    auto record = [&]() -> plat::got {
        size_t k = avail.size() < rec_left ? avail.size() : rec_left;
        if (k > n && dev->how == scripted::records) {
            avail.erase(0, k);
            rec_left -= k;
            rec.refused++;
            return {-1, 0, 1};
        }
        if (k > n)
            rec.refused++; // cut
        size_t give = k < n ? k : n;
        memcpy(out, avail.data(), give);
        avail.erase(0, k);
        rec_left -= k;
        return {static_cast<long>(give), 0, 0};
    };
    bool recs = dev->how == scripted::records || dev->how == scripted::cuts;
    // No timer: the read waits in poll for the time left, and gives up,
    // late, when it has passed with nothing ready.
    if (expiry) {
        while (!readable() && now < expiry) {
            long long data = next < dev->pieces.size() ? dev->pieces[next].at : dev->end;
            long long t = data < expiry ? data : expiry;
            rec.wakes.push_back(t);
            pass(t);
        }
        if (!readable())
            return {0, 1, 0};
    }
    // A pipe that cannot be asked whether it has bytes (Windows, a Unix pipe
    // under wine): a read under the deadline gives up at once, late.
    if (dev->unsure && interval)
        return {0, 1, 0};
    // A tick that came while the program was busy: a read that would wait
    // gives up at once.  poll says a device that fills its reads is always
    // ready, a pipe only when it has bytes or has ended.
    if (ticked) {
        ticked = false;
        if (!readable())
            return {0, 1, 0};
    }
    bool tick = false, piece = false;
    for (;;) {
        if (recs) {
            if (rec_left == 0 && next_rec < dev->pieces.size() && dev->pieces[next_rec].at <= now)
                rec_left = dev->pieces[next_rec++].bytes.size();
            if (rec_left > 0) {
                plat::got g = record();
                g.late = tick && g.n > 0;
                return g;
            }
        } else {
            take();
        }
        bool gives = dev->how == scripted::returns || dev->how == scripted::waits;
        if (copied == n || (copied > 0 && (gives || ended())))
            return {static_cast<long>(copied), tick, 0};
        if (tick && dev->how != scripted::waits && (dev->how != scripted::fetches || piece))
            return {static_cast<long>(copied), 1, 0}; // broken off: what it had, or EINTR
        if (ended())
            return {dev->fails ? -1L : 0L, 0, 0};
        // It waits: for the next piece, the end, or a tick.
        long long data = next < dev->pieces.size() ? dev->pieces[next].at : dev->end;
        long long t = interval && tick_at < data ? tick_at : data;
        if (interval && tick_at == t) {
            tick = true;
            tick_at += interval;
        }
        rec.wakes.push_back(t);
        size_t before = next;
        pass(t);
        piece = next > before;
    }
}

} // namespace

// A read, and what the script does as it returns: where a tick lands as
// the program is held there (a stop and continue, a tracer), it is late.
got rdblk(int, void *p, size_t n)
{
    int index = static_cast<int>(rec.reads.size());
    rec.reads.emplace_back(now, n);
    if (rec.reads.size() > size_t{MAXREADS} || now > MAXMS)
        forever();
    got g = rd(index, p, n);
    for (const auto &l : dev->lands)
        if (l.first == index && g.n > 0) {
            long long was = tick_at;
            pass(now + l.second);
            if (interval && tick_at != was) {
                g.late = 1;
                ticked = false; // the read's own tick
            }
        }
    return g;
}

int waitin(int)
{
    if (dev->unsure)
        return UNSURE;
    if (dev->how == scripted::returns)
        return RETURNS;
    while (!readable() && !ended()) {
        long long t = next < dev->pieces.size() ? dev->pieces[next].at : dev->end;
        rec.wakes.push_back(t);
        pass(t);
    }
    ticked = false;
    return READY;
}

int wrout(const void *p, size_t n)
{
    // A write that waits for its reader: each tick meanwhile wakes it.
    if (dev->wwait > 0) {
        long long until = now + dev->wwait;
        for (; interval && tick_at <= until; tick_at += interval)
            rec.wakes.push_back(tick_at);
        pass(until);
    }
    if (dev->wfail >= 0 && written + static_cast<long long>(n) > dev->wfail)
        return -1;
    written += static_cast<long long>(n);
    rec.writes.push_back({now, std::string(static_cast<const char *>(p), n)});
    return 0;
}

int utf8()
{
    return dev->utf8;
}

} // namespace plat

namespace scripted {

record run(const device &d)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        sink = fds[1];
        dev = &d;
        infile = stdin; // stands for the device; the engine reads through rdblk alone
        flngth = d.length >= 0 ? static_cast<uint64_t>(d.length) : UINT64_MAX;
        rec.status = do_it();
        rec.rderr = rderr;
        if (rderr && !d.name.empty())
            say("\n\nUnable to read file: %s\n", d.name.c_str());
        rec.ended = now;
        flushout();
        report();
    }
    close(fds[1]);
    std::string s;
    char buf[65536];
    for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    record r;
    size_t at = 0;
    r.status = static_cast<int>(get(s, at));
    r.rderr = static_cast<int>(get(s, at));
    r.ended = get(s, at);
    r.refused = get(s, at);
    for (long long k = get(s, at); k > 0 && at < s.size(); k--) {
        long long t = get(s, at);
        r.writes.push_back({t, getbytes(s, at, static_cast<size_t>(get(s, at)))});
    }
    for (long long k = get(s, at); k > 0 && at < s.size(); k--)
        r.wakes.push_back(get(s, at));
    for (long long k = get(s, at); k > 0 && at < s.size(); k--) {
        long long t = get(s, at);
        r.reads.emplace_back(t, static_cast<size_t>(get(s, at)));
    }
    if (s.empty() || !WIFEXITED(status))
        r.status = -2; // the run crashed
    return r;
}

} // namespace scripted
