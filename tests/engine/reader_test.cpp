// SPDX-License-Identifier: MIT
//
// The reader's rule for streams, held in-process against scripted devices
// (scripted.h): each row is a device whose bytes come on a script, and what
// the dump must then do on the simulated clock: when the lines of the bytes
// come out, how often a pause wakes the program, how large the writes stay.
// What only a real system shows (signals, poll, timers, real devices) is
// tested end to end, in streams_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>

#include "../../src/dump.h"
#include "../shared/bytes.h"
#include "../shared/model.h"
#include "../shared/row_name.h"
#include "../shared/same_dump.h"
#include "scripted.h"

namespace {

using scripted::device;
using scripted::piece;

// The lines of the bytes up to upto are all out by the time by (ms).
struct shown_by {
    long long by;
    size_t upto;
};
// The program is woken at most most times in [from, to) ms.
struct calm {
    long long from, to;
    size_t most;
};

struct row {
    const char *name;
    device d;
    std::vector<shown_by> shown;
    std::vector<calm> quiet;
    size_t min_write = 0;              // every write but the final flush's is this large
    int rderr = 0;                     // the engine's read-failure flag at the end
    long long ends_by = LLONG_MAX;     // do_it returns by then
    long long large_until = LLONG_MAX; // min_write holds for the writes before this ms

    // The fields after quiet by name, past the row's braces.
    row &writes_at_least(size_t n, long long until = LLONG_MAX)
    {
        min_write = n;
        large_until = until;
        return *this;
    }
    row &read_fails()
    {
        rderr = 1;
        return *this;
    }
    row &ends_by_ms(long long ms)
    {
        ends_by = ms;
        return *this;
    }
};

void PrintTo(const row &r, std::ostream *os)
{
    *os << r.name;
}

// Pieces of size bytes every step ms, the first at from, the last before to.
std::vector<piece> every(long long from, long long to, long long step, size_t size)
{
    std::vector<piece> p;
    for (long long t = from; t < to; t += step)
        p.push_back({t, random_bytes(size, static_cast<unsigned>(t))});
    return p;
}

// The bytes the dump must show: every piece's, up to a file's length.
std::string data_of(const device &d)
{
    std::string s;
    for (const auto &p : d.pieces)
        s += p.bytes;
    if (d.length >= 0 && s.size() > static_cast<size_t>(d.length))
        s.resize(static_cast<size_t>(d.length));
    return s;
}

// The input offset just past the last line of out: its offset field and the
// bytes its hex column holds.
size_t upto_of(const std::string &out, size_t was)
{
    std::vector<dumped> lines = shown_lines(out);
    return lines.empty() ? was : lines.back().off + lines.back().bytes.size();
}

// Where a buffer's run of lines must start for its last line to end at
// limit exactly, crossing the offsets' seventh decimal digit, so that a run
// that starts a line earlier holds one line more of 80 bytes and one less
// of 81; and the bytes its input must hold past that start.
size_t edge_at(size_t limit)
{
    for (size_t k = 1000000 / 16; k > 0; k--) {
        size_t o = 0, off = 16 * k;
        for (; o < limit; off += 16)
            o += model::linelen(off);
        if (o == limit && off > 1000000 + 16)
            return 16 * k;
    }
    return 0;
}

size_t edge_more(size_t limit)
{
    return 16 * (2 * limit / 80);
}

device pipe(std::vector<piece> p, long long end)
{
    device d;
    d.pieces = std::move(p);
    d.end = end;
    return d;
}

device of(scripted::kind how, device d)
{
    d.how = how;
    return d;
}

std::vector<row> rows()
{
    std::vector<row> r;
    // A pipe, a FIFO, a socket: whole lines within an interval of a pause.
    r.push_back({"a pipe that pauses",
                 pipe({{0, random_bytes(100, 1)}, {500, random_bytes(100, 2)}}, 1000),
                 {{20, 96}, {520, 192}},
                 {{30, 490, 1}, {520, 990, 1}}});
    // A paced burst, with ticks that land just as a read returns bytes (as
    // on a real machine, where the tick and the bytes come within the same
    // microseconds): the pause after it costs one wake-up, not one an
    // interval.
    r.push_back({"a pipe after a paced burst",
                 pipe(every(0, 200, 1, 1460), 1200),
                 {{215, 200 * 1460}},
                 {{300, 1190, 1}}});
    // A terminal, a key at a time: a line once sixteen have come.
    r.push_back({"a terminal typed on",
                 pipe(every(100, 2100, 100, 1), 2200),
                 {{1620, 16}},
                 {{0, 2000, 45}}});
    // /dev/hwrng shared with a second reader (rngd, the kernel's hwrng
    // thread): a read waits for the device's lock, and a tick breaks that
    // wait off with nothing.
    r.push_back({"a device shared with a second reader",
                 of(scripted::fills, pipe(every(150, 1600, 150, 320), 1600)),
                 {{170, 320}, {320, 640}, {470, 960}, {1520, 3200}},
                 {}});
    // /dev/hwrng alone: a tick ends a read only once the device's piece
    // under way has come.
    r.push_back({"a device that fills each read",
                 of(scripted::fetches, pipe(every(30, 630, 30, 64), 650)),
                 {{40, 64}, {70, 128}, {160, 320}, {610, 1280}},
                 {}});
    // A device slow to start, alone or shared: its first bytes only after
    // many intervals.
    r.push_back({"a device slow to start",
                 of(scripted::fetches, pipe(every(250, 450, 20, 64), 500)),
                 {{260, 64}, {440, 640}},
                 {}});
    r.push_back({"a shared device slow to start",
                 of(scripted::fills, pipe(every(250, 450, 20, 64), 500)),
                 {{280, 64}, {470, 640}},
                 {}});
    // Input that comes faster than lines go out keeps the large writes.
    r.push_back(row{"a busy stream", pipe(every(0, 100, 1, 32768), 100), {{100, 100 * 32768}}, {}}
                    .writes_at_least(OBLK));
    // A stream that keeps coming, paced, as from a network, fast enough to
    // fill a buffer within the deadline: every write is a whole buffer
    // until it pauses, and then its last lines go out within two
    // intervals.  With a timer, and without one, where a read polls for
    // the time left.
    const struct {
        const char *name;
        long long step;
        size_t size;
    } paces[] = {{"8 KiB a ms", 1, 8192},
                 {"32 KiB every 2 ms", 2, 32768},
                 {"64 KiB every 5 ms", 5, 65536},
                 {"1460 bytes at a time, 20 a ms", 1, 29200}};
    static std::deque<std::string> names; // the rows' names live as long as the rows
    for (bool notimer : {false, true})
        for (const auto &p : paces) {
            device d = pipe(every(0, 300, p.step, p.size), 800);
            d.notimer = notimer;
            names.push_back(std::string("a stream paced at ") + p.name +
                            (notimer ? ", no timer" : ""));
            size_t all = data_of(d).size();
            r.push_back(
                row{names.back().c_str(), d, {{300 + 20, all}}, {{340, 790, 1}}}.writes_at_least(
                    OBLK, 300));
        }
    // The program loses the CPU while it makes lines, past a tick: the next
    // read, which finds nothing, gives up at once.
    {
        device d = pipe({{0, random_bytes(32, 3)}, {100, random_bytes(40000, 4)}}, 400);
        d.stalls = {{4, 15}};
        r.push_back({"a tick while lines are made", d, {{20, 32}, {116, 40032}}, {{130, 390, 1}}});
    }
    // A read that ends inside a chunk: the next one fills the block from
    // past the part in hand, and no further.
    r.push_back({"a read cut short inside a chunk",
                 pipe({{0, random_bytes(IBLK - 10, 10)}, {1, random_bytes(IBLK + 10, 11)}}, 2),
                 {{2, 2 * size_t{IBLK}}},
                 {}});
    // Devices that hand out records: each read one record whole, and a
    // read too small for the next one turned down (/dev/kmsg, the
    // input-event devices) or given that much of it, the rest lost
    // (hidraw).  Records come after the reader has paused, each longer
    // than a line, and none may be lost, cut or taken for a failure.
    for (scripted::kind how : {scripted::records, scripted::cuts}) {
        std::vector<piece> p = {{0, random_bytes(200, 12)},  {0, random_bytes(45, 13)},
                                {300, random_bytes(70, 14)}, {600, random_bytes(24, 15)},
                                {610, random_bytes(24, 16)}, {900, random_bytes(1000, 17)}};
        r.push_back({how == scripted::records ? "a device that turns down a read under its record"
                                              : "a device that cuts a record to the read",
                     of(how, pipe(p, 1200)),
                     {{20, 240}, {320, 304}, {630, 352}, {920, 1344}},
                     {{330, 590, 1}, {640, 890, 1}}});
        if (how == scripted::records) {
            device u = of(how, pipe(p, 1200));
            u.unsure = true;
            r.push_back({"a device that turns down a read, where it cannot be waited on",
                         u,
                         {{20, 240}, {320, 304}, {630, 352}, {920, 1344}},
                         {{330, 590, 1}, {640, 890, 1}}});
        }
    }
    // A file of known length whose reads wait (FUSE, NFS, a device that
    // stalls): where it hands out what it has (a read brings less than it
    // asked for), the lines of each read go out before the next one waits;
    // where its reads wait to be whole (the page cache's), the lines go out
    // as the buffer fills, as a local file's.
    {
        device d = pipe({{0, random_bytes(2048, 18)}, {3000, random_bytes(8000, 19)}}, 3000);
        d.length = 10048;
        r.push_back(
            {"a file that stalls after its first bytes", d, {{10, 2048}, {3010, 10048}}, {}});
        device t = pipe(every(0, 2000, 100, 1000), 2000);
        t.length = 20000;
        r.push_back({"a file that trickles", t, {{110, 1000}, {1010, 10000}, {1910, 19000}}, {}});
        device w = of(scripted::fills, pipe(every(0, 1600, 100, 16384), 1600));
        w.length = 16 * 16384;
        r.push_back(row{"a file whose reads wait to be whole", w, {{300, 52416}, {700, 65536}}, {}}
                        .writes_at_least(OBLK));
    }
    // An output whose reader stops (a pager left on one screen, a full
    // pipe): no deadline ticks while a write waits, with a stream or a
    // device as the input.
    {
        device d = pipe(every(0, 100, 1, 32768), 100);
        d.wwait = 3000;
        r.push_back({"a busy stream into an output that stops", d, {}, {{0, LLONG_MAX, 2}}});
        device h = of(scripted::fetches, pipe(every(0, 2000, 10, 64), 2000));
        h.wwait = 500;
        r.push_back({"a device into an output that stops", h, {}, {{0, LLONG_MAX, 220}}});
    }
    // The output buffer's edge: a run of lines whose last ends one byte
    // before the buffer's limit, at it, and one byte past it, from a stream
    // and from a file whose reads trickle.  Each starts a buffer after a
    // pause at byte at, where the run crosses the offsets' seventh decimal
    // digit (lines of 80 bytes, then 81): a line earlier, a byte less.
    for (int d : {-1, 0, 1}) {
        const size_t at = edge_at(OBLK) + 16 * d, more = edge_more(OBLK);
        const char *names[2][3] = {{"a stream's lines that end a byte before the buffer's limit",
                                    "a stream's lines that end at the buffer's limit",
                                    "a stream's lines that end a byte past the buffer's limit"},
                                   {"a file's lines that end a byte before the buffer's limit",
                                    "a file's lines that end at the buffer's limit",
                                    "a file's lines that end a byte past the buffer's limit"}};
        for (int file : {0, 1}) {
            device e = pipe({{0, random_bytes(at, 20)}, {300, random_bytes(more, 21)}}, 400);
            if (file)
                e.length = static_cast<long long>(at + more);
            r.push_back({names[file][d + 1], e, {}, {}});
        }
    }
    // The same at the largest buffer, where a pipe was enlarged.
    for (int d : {-1, 0, 1}) {
        const size_t at = edge_at(OMAX) + 16 * d;
        const char *names[3] = {"lines that end a byte before the largest buffer's limit",
                                "lines that end at the largest buffer's limit",
                                "lines that end a byte past the largest buffer's limit"};
        device e = pipe({{0, random_bytes(at, 23)}, {300, random_bytes(edge_more(OMAX), 24)}}, 400);
        e.pipe = PIPE;
        r.push_back({names[d + 1], e, {}, {}});
    }
    // A message copied into the buffer near its limit: a read fails when
    // the lines made fill all of the buffer but a few bytes (as near its
    // limit as lines can come), and the message naming the file is longer
    // than the room left: at the first buffer's limit, and at the largest
    // buffer's, where a pipe was enlarged.
    const struct {
        const char *name;
        size_t room, pipe;
    } near[] = {
        {"a failure's message after lines that leave 14 bytes of the buffer", 14, 0},
        {"a failure's message after lines that leave 32 bytes of the buffer", 32, 0},
        {"a failure's message after lines that leave 42 bytes of the largest buffer", 42, PIPE},
        {"a failure's message after lines that leave 48 bytes of the largest buffer", 48, PIPE}};
    for (const auto &k : near) {
        // The bytes before the failure, their lines' bytes in the buffer,
        // and its limit, as the program fills and writes it.
        size_t n = 0, o = 0, lim = OBLK;
        while (!(lim - o == k.room && (lim > OBLK || !k.pipe)) && n < (4u << 20)) {
            o += model::linelen(n);
            if (o >= lim) {
                o = 0;
                lim = k.pipe ? size_t{OMAX} : lim;
            }
            n += 16;
        }
        device m = pipe({{0, random_bytes(n, 22)}}, 0);
        m.fails = true;
        m.pipe = k.pipe;
        m.name = std::string(3000, 'n');
        r.push_back(row{k.name, m, {}, {}}.read_fails());
        // A name of two-byte characters, in a UTF-8 locale, one of which
        // meets the limit with a byte of room left: it goes whole into the
        // next buffer, and nothing is written past the limit.
        if (!k.pipe) {
            static std::deque<std::string> named;
            named.push_back(std::string(k.name) + ", a name's two-byte character across it");
            device u = m;
            u.utf8 = true;
            u.name = "";
            for (int i = 0; i < 1500; i++)
                u.name += "\xC3\xA9";
            r.push_back(row{named.back().c_str(), u, {}, {}}.read_fails());
        }
    }
    // Failures, ends and files.
    {
        device d = pipe({{0, random_bytes(100, 5)}}, 50);
        d.fails = true;
        r.push_back(row{"a read that fails after data", d, {{20, 96}, {50, 100}}, {}}
                        .read_fails()
                        .ends_by_ms(50));
    }
    {
        device d = pipe({{0, random_bytes(600, 6)}}, 0);
        d.length = 1000;
        r.push_back(row{"a file cut short", d, {{0, 600}}, {{0, LLONG_MAX, 0}}}.ends_by_ms(0));
    }
    {
        device d = pipe({{0, random_bytes(1000, 7)}}, 0);
        d.length = 600;
        r.push_back(row{"a file that grows", d, {{0, 600}}, {{0, LLONG_MAX, 0}}}.ends_by_ms(0));
    }
    // An output that fails ends the dump at once, endless input or not.
    {
        device d;
        d.endless = true;
        d.wfail = 1 << 20;
        r.push_back(row{"an endless stream into an output that fails", d, {}, {}}.ends_by_ms(0));
    }
    {
        device d = pipe({{0, random_bytes(100, 8)}, {500, random_bytes(100, 9)}}, 100000);
        d.wfail = 0;
        r.push_back(row{"a paused stream into an output that fails", d, {}, {}}.ends_by_ms(10));
    }
    return r;
}

class Reader : public testing::TestWithParam<row> {};

TEST_P(Reader, LinesComeAsTheDeviceAllows)
{
    const row &k = GetParam();
    scripted::record rec = scripted::run(k.d);
    ASSERT_NE(rec.status, -2) << "the run crashed";
    ASSERT_EQ(rec.status, 1) << "the run never ended (stopped at " << rec.ended << " ms)";
    EXPECT_EQ(rec.rderr, k.rderr);
    EXPECT_LE(rec.ended, k.ends_by) << "ms when the dump ended";

    std::string out;
    std::vector<size_t> upto;
    for (const auto &w : rec.writes) {
        out += w.bytes;
        upto.push_back(upto_of(w.bytes, upto.empty() ? 0 : upto.back()));
    }
    if (!k.d.endless && k.d.wfail < 0) {
        std::string want = model::lines(data_of(k.d));
        if (rec.rderr && !k.d.name.empty())
            want += model::cant_read(k.d.name);
        EXPECT_TRUE(same_dump(want, out));
    }

    for (const auto &s : k.shown) {
        size_t w = 0;
        while (w < upto.size() && upto[w] < s.upto)
            w++;
        ASSERT_LT(w, upto.size()) << "the lines up to byte " << s.upto << " never came out";
        EXPECT_LE(rec.writes[w].at, s.by)
            << "the lines up to byte " << s.upto << " came out at " << rec.writes[w].at << " ms";
    }
    for (const auto &q : k.quiet) {
        size_t n = 0;
        for (long long t : rec.wakes)
            n += t >= q.from && t < q.to;
        EXPECT_LE(n, q.most) << "wake-ups in [" << q.from << ", " << q.to << ") ms";
    }
    // No write holds more than the buffer's limit and a line past it.
    size_t lim = k.d.pipe / 2 < size_t{OMAX} ? k.d.pipe / 2 : size_t{OMAX};
    lim = (lim > size_t{OBLK} ? lim : size_t{OBLK}) + LINEMAX;
    for (size_t w = 0; w < rec.writes.size(); w++)
        EXPECT_LE(rec.writes[w].bytes.size(), lim) << "write " << w << ", past the buffer";
    for (size_t w = 0; w + 1 < rec.writes.size() && rec.writes[w].at < k.large_until; w++)
        EXPECT_GE(rec.writes[w].bytes.size(), k.min_write)
            << "write " << w << " at " << rec.writes[w].at << " ms";
}

INSTANTIATE_TEST_SUITE_P(Streams, Reader, testing::ValuesIn(rows()), row_name<row>);

// ---- Every kind of input under every upset ---------------------------------

// The kinds of input, each as its double behaves (scripted.h), and the
// upsets a run meets; every pairing is run at every pace, and holds what
// the reader promises: every byte the device handed out is shown once, in
// order (no record refused or cut: no read one its kind can turn down);
// the lines of the bytes before a pause of more than two intervals are out
// within two intervals of its start, as long as the output takes them; a
// stream is read at the pace its bytes come, not a line a read.
struct kind {
    const char *name;
    scripted::kind how;
    long long length; // -1: a stream or a file of size 0; else a file, its length the data's
    bool notimer, unsure, file;
    size_t least, most; // a piece's sizes
    // What design.md says of its lines before a pause: out within two
    // intervals of its start (SOON); of its end (BYPIECE: its read returns
    // no sooner than the piece it is fetching when a tick comes, as
    // /dev/hwrng's driver has it); or when the read returns whole (WHOLE:
    // the page cache of a file system whose device stalls).
    enum { SOON, BYPIECE, WHOLE } limit = SOON;
};
const kind kinds[] = {
    {"a pipe", scripted::returns, -1, false, false, false, 1, 200},
    {"a pipe with no timer", scripted::returns, -1, true, false, false, 1, 200},
    {"a pipe that cannot be asked", scripted::returns, -1, false, true, false, 1, 200},
    {"a shared /dev/hwrng", scripted::fills, -1, false, false, false, 1, 200},
    {"/dev/hwrng", scripted::fetches, -1, false, false, false, 1, 200, kind::BYPIECE},
    {"/dev/kmsg", scripted::records, -1, false, false, false, 20, 300},
    {"hidraw", scripted::cuts, -1, false, false, false, 20, 64},
    {"a FUSE file of size 0", scripted::waits, -1, false, false, true, 1, 200},
    {"a file that trickles", scripted::returns, 0, false, false, false, 1, 200},
    {"a file whose reads wait to be whole", scripted::fills, 0, false, false, false, 1, 200,
     kind::WHOLE},
};

struct upset {
    const char *name;
    long long slack; // ms that it may hold lines back: every hold of the run
    void (*apply)(device &);
};
const upset upsets[] = {
    {"", 0, [](device &) {}},
    {"a late wake-up", 100,
     [](device &d) {
         d.stalls = {{2, 25}, {5, 25}, {9, 25}, {14, 25}};
     }},
    {"a tick as a read returns", 150,
     [](device &d) {
         d.lands = {{1, 25}, {3, 25}, {4, 25}, {6, 25}, {10, 25}, {13, 25}};
     }},
    {"an output that blocks", 60, [](device &d) { d.wwait = 30; }},
};

TEST(Crossed, EveryKindUnderEveryUpset)
{
    const long long live = LIVE, paces[] = {4, 30, 60, 300};
    unsigned seed = 100;
    for (const kind &k : kinds)
        for (const upset &u : upsets)
            for (long long gap : paces)
                for (long long tail : {0, 50}) {
                    std::mt19937 rng(seed++);
                    device d;
                    d.how = k.how;
                    d.notimer = k.notimer;
                    d.unsure = k.unsure;
                    d.file = k.file;
                    std::string all;
                    for (int i = 0; i < 12; i++) {
                        size_t n = k.least + rng() % (k.most - k.least + 1);
                        d.pieces.push_back({5 + i * gap, random_bytes(n, seed * 31 + i)});
                        all += d.pieces.back().bytes;
                    }
                    d.end = d.pieces.back().at + tail;
                    if (k.length >= 0)
                        d.length = static_cast<long long>(all.size());
                    u.apply(d);
                    std::string name = std::string(k.name) + (*u.name ? ", " : "") + u.name +
                                       ", a piece every " + std::to_string(gap) + " ms" +
                                       (tail ? ", then a pause" : "");
                    SCOPED_TRACE(name);
                    scripted::record rec = scripted::run(d);
                    ASSERT_EQ(rec.status, 1) << "the run never ended, or crashed";
                    EXPECT_EQ(rec.refused, 0) << "records turned down or cut";
                    std::string out;
                    std::vector<size_t> upto;
                    for (const auto &w : rec.writes) {
                        out += w.bytes;
                        upto.push_back(upto_of(w.bytes, upto.empty() ? 0 : upto.back()));
                    }
                    EXPECT_TRUE(same_dump(model::lines(all), out));
                    // Before each pause, the whole lines made so far.
                    size_t have = 0;
                    for (size_t i = 0; i < d.pieces.size(); i++) {
                        have += d.pieces[i].bytes.size();
                        long long from = d.pieces[i].at;
                        long long to = i + 1 < d.pieces.size() ? d.pieces[i + 1].at : d.end;
                        size_t whole = have / 16 * 16;
                        if (to - from <= 2 * live || whole == 0 || k.limit == kind::WHOLE)
                            continue;
                        size_t w = 0;
                        while (w < upto.size() && upto[w] < whole)
                            w++;
                        long long by = (k.limit == kind::BYPIECE ? to : from) + 2 * live + u.slack;
                        EXPECT_TRUE(w < upto.size() && rec.writes[w].at <= by)
                            << "the lines of the first " << whole << " bytes, before a pause at "
                            << from << " ms, came out at "
                            << (w < upto.size() ? std::to_string(rec.writes[w].at) : "never")
                            << ", not by " << by;
                    }
                    // A stream's read asks for a block, or for what completes the
                    // chunk in hand (a device that fills each read, in a pause).
                    for (const auto &r : rec.reads)
                        if (k.length < 0 && r.second < IBLK - CHUNK) {
                            EXPECT_LE(r.second, size_t{CHUNK}) << "a read at " << r.first << " ms";
                        }
                    // A stream that returns what it has is read a piece at a time.
                    if (k.how == scripted::returns || k.how == scripted::waits) {
                        EXPECT_LE(rec.reads.size(), 3 * d.pieces.size() + 10) << "reads made";
                    }
                    if (HasFailure())
                        return; // one pairing's story is enough
                }
}

} // namespace
