// SPDX-License-Identifier: MIT
//
// Part of the engine's one translation unit, dump.cpp, which alone
// includes it: the deadline and the chunk reader, read_it, which keeps the
// dump state (dump.cpp's) and the reader's state, which says what its next
// read is.  It reads and never writes: the loop writes the lines made, and
// tells the reader so (wrote).  It uses the system's services (platform.h)
// and nothing else of the engine.
#ifndef TAVLIK_ENGINE_UNIT
#error "reader.h is part of dump.cpp, and of no other file"
#endif
#ifndef TAVLIK_READER_H
#define TAVLIK_READER_H

// ---- Deadline --------------------------------------------------------------

// A stream (a FIFO, a terminal, a slow pipe, a device) may keep a read
// waiting for minutes: its reads run under a deadline, so that the lines
// made go out once a read has waited LIVE ms.  The reader starts it before
// a read that may wait; the loop stops it before it writes the lines out,
// so that no deadline runs while the output takes them.  armed mirrors the
// platform's timer, so that each costs a call only when it changes
// something.
static int armed; // a deadline runs

static void arm()
{
    if (!armed) {
        plat::deadline(LIVE);
        armed = 1;
    }
}

static void disarm()
{
    if (armed) {
        plat::deadline(0);
        armed = 0;
    }
}

// ---- Chunk reader ----------------------------------------------------------

// The file is read in large blocks and handed out a chunk at a time.  The
// block is refilled only when less than a whole chunk is left in it, so a
// chunk is short only at the very end of the data.  A refill moves what is
// left to the block's start, so every chunk starts at a multiple of CHUNK,
// and the last one, short or not, is copied whole from inside the block.
static_assert(IBLK % CHUNK == 0, "a block holds whole chunks");
static unsigned char iblk[IBLK];
static size_t ihead, itail; // unread bytes: iblk[ihead..itail)

// The reader's state: what its next read is, and what moves it on.  A read
// is late when the deadline passed while it waited, whether it gave up with
// nothing or returned what it had by then.
//
//   state    its reads                          next
//   SIZED    a file of known length: a block    HELD after a short read;
//            each, no deadline                  ENDED at the length,
//                                               the end of the data or a
//                                               failed read
//   FLOWING  a stream: a block each, under the  HELD or IDLE after a late
//            deadline (a file with no length    read, HELD after any read
//            up front: none)                    of a file; ENDED at the end
//                                               or a failure
//   HELD     none: a late read brought bytes;   SIZED or FLOWING, as it was,
//            the whole chunks in hand are       once the loop has written
//            handed out, then LATE              the lines
//   IDLE     none: a late read brought nothing; PAUSED once the loop has
//            the whole chunks in hand are       written the lines
//            handed out, then LATE
//   PAUSED   a wait for the stream, no          FLOWING with its bytes; HELD
//            deadline, then one read, as its    or IDLE after a late read;
//            kind takes it (below)              ENDED at the end or a failure
//   ENDED    none: what is in hand is the last
//
// Why a pause waits first: the lines made are out, so it may wait as long
// as the stream does, at no cost.  Then it reads as the stream's kind
// keeps its contract:
//   - most streams, whose word that they are ready holds (a pipe, a FIFO,
//     a terminal, a socket, and the devices that hand out records,
//     /dev/kmsg, the input-event devices and hidraw): a block under the
//     deadline, which returns at once with what they have; a record device
//     gets a read that holds any record, so nothing is refused or cut;
//   - a device that fills each read (fills), which says it is ready and
//     then holds the read until it has the whole request (/dev/hwrng, which
//     a second reader or a slow device keeps waiting for seconds): one
//     chunk with no deadline, so that it returns once a line can be made.
//     Its first pause finds it out: a read that the system said was ready
//     gave up with nothing.  A late read that brought bytes is no such
//     sign: a record device's read, which the system said was ready, comes
//     late too when a stop, a tracer or a starved CPU holds it as it
//     returns, and a chunk would then be too small for its next record,
//     which /dev/kmsg drops as it turns the read down;
//   - one of those that turns down a chunk as too small for its records
//     (records): a block, with no deadline, which it answers with one
//     record.
// Where the system cannot be asked (UNSURE: a console or a pipe on Windows
// or DOS), a pause reads a block with no deadline, as a stream that
// returns what it has: a fast pipe then costs a read a block, not a read
// a line.  The next read is under the deadline again, so those bytes'
// lines go out within LIVE ms of the stream's next wait.
//
// Why a late read with bytes keeps the deadline: a device that fills its
// reads is still handing out bytes, and only a read that the deadline
// breaks off returns them as they come (/dev/hwrng returns once the piece
// it is fetching has come).  A stream that only had a tick land as its
// read returned pays one more interval, then its next wait finds it idle.
// So a pause costs one wake-up on a stream, and one each LIVE ms at most on
// a device that holds its reads.
//
// Why a file of known length can be held too: on a network or FUSE file
// system, or a device that stalls, a read may wait for seconds, and no
// signal breaks it off.  A read that brought less than it asked for, short
// of the length, shows a file that hands out its bytes as they come
// (trickles): from then on the lines of each read go out before the next
// one waits.  A local file's reads come back whole (but where it shrank),
// and keep the large writes.  Time is not asked: a local read that the
// machine's load delays is no slow file.  A file with no length up front
// (a /proc or /sys file, /proc/kmsg, tracefs's trace_pipe, a FUSE file of
// size 0, an empty file) is read as a stream, to its end, and trickles
// from the start: a read of it returns what it has, and may then wait with
// no signal to break it off (a FUSE server ignores interrupts, as most do),
// and the system keeps no deadline for it.  So its lines go out before
// each next read, and it makes no timer.
enum { SIZED, FLOWING, HELD, IDLE, PAUSED, ENDED };
static int state;
static int fills;    // the stream is a device that fills each read
static int records;  // the stream refuses reads too small for its records
static int trickles; // a file that hands out its bytes as they come

// The state that a read g moves the reader to; it changes nothing.
static int after(plat::got g)
{
    if (g.late)
        return g.n > 0 ? HELD : IDLE;
    if (g.n <= 0)
        return ENDED; // the end of the data, a file that shrank, or a failure
    if (trickles && state != HELD && state != IDLE)
        return HELD;
    return state == PAUSED ? FLOWING : state;
}

// Refills the block until it holds a whole chunk, or the reader is in a
// state that reads no more.  The deadline runs only for the reads of a
// stream that may wait: FLOWING's, and a pause's read of a stream that
// does not fill its reads.
static void refill()
{
    memmove(iblk, iblk + ihead, itail - ihead);
    itail -= ihead;
    ihead = 0;
    int h = plat::handle(infile);
    while (itail < CHUNK && (state == SIZED || state == FLOWING || state == PAUSED)) {
        // Never ask for more than the length taken at open: a file that
        // grows meanwhile is shown as it was.
        uint64_t want = flngth - flpos - itail;
        size_t room = IBLK - itail;
        int timed = state == FLOWING, w = plat::RETURNS;
        if (state == PAUSED) {
            w = plat::waitin(h);
            timed = w == plat::READY && !fills;
            if (w != plat::RETURNS && fills && !records)
                room = CHUNK - itail;
        }
        if (want > room)
            want = room;
        if (timed)
            arm();
        plat::got g = want ? plat::rdblk(h, iblk + itail, want) : plat::got{0, 0, 0};
        if (g.refused && !records) {
            // Asked too little for its record: a block next.  A block
            // turned down too is a failure.
            records = 1;
            continue;
        }
        if (g.n > 0)
            itail += static_cast<size_t>(g.n);
        else if (g.n < 0 && !g.late)
            rderr = 1; // the bytes already in hand are the last ones shown
        if (g.late && g.n == 0 && state == PAUSED && w == plat::READY)
            fills = 1; // it said it was ready, then gave nothing by the deadline
        if (state == SIZED && !g.late && g.n > 0 && static_cast<uint64_t>(g.n) < want)
            trickles = 1; // short of the length: it hands out what it has
        state = after(g);
    }
    if (state != FLOWING)
        disarm();
}

// Starts the reader on the file from its start: a file of known length, or
// a stream.
static void begin()
{
    state = flngth == UINT64_MAX ? FLOWING : SIZED;
    trickles = state == FLOWING && plat::isfile(plat::handle(infile));
}

// The loop has written the lines made.  Once the whole chunks of a late
// read are all handed out, its lines are among them: the reader goes on.
static void wrote()
{
    if (itail - ihead >= CHUNK)
        return;
    if (state == HELD)
        state = flngth == UINT64_MAX ? FLOWING : SIZED;
    else if (state == IDLE)
        state = PAUSED;
}

// Reads the next chunk into inbuf: 0, or 1 when there is nothing more to
// read, as every routine of the dump reports.  The third result, LATE, says
// that a stream's read came late: the loop writes the lines made, and the
// next call goes on where this one stopped.  The bytes of a late read are
// handed out before LATE, so that their lines go out with the others.
enum { MORE = 0, END = 1, LATE = 2 };

// Hands out the next n bytes of the block: one chunk of 1 to 16 bytes, or a
// run of whole chunks at once, whose last, at offset last, is then the
// chunk in hand, as read_it would have left it.
static ALWAYS void hand(size_t n, size_t last = 0)
{
    rhs = static_cast<uint16_t>(n - last);
    memcpy(inbuf, iblk + ihead + last, CHUNK); // bytes past rhs are never shown
    ihead += n;
    flpos += n;
}

// The whole chunks in the block: read_it hands each out without a read.
static ALWAYS size_t whole()
{
    return (itail - ihead) / CHUNK;
}

static ALWAYS int read_it()
{
    if (flpos == flngth)
        return END;
    if (itail - ihead < CHUNK) {
        if (state != HELD && state != IDLE)
            refill();
        if ((state == HELD || state == IDLE) && itail - ihead < CHUNK)
            return LATE;
    }
    size_t have = itail - ihead;
    if (have == 0)
        return END;
    hand(have < size_t{CHUNK} ? have : size_t{CHUNK});
    return MORE;
}

#endif
