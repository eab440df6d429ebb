#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Throughput and memory of tavlik beside the other hex dumpers.

Builds tavlik if needed, makes its inputs in a scratch folder, runs each
command alternately several times, and prints medians, throughput, the
ratios against the other dumpers and against copying tavlik's own output,
and peak memory.  Pipes and files are measured as people use them, with no
pinning; /dev/null and the other dumpers also pinned to one core.  It
reports figures; it passes or fails nothing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SPARSE = (4 << 30) + 37  # bytes of the sparse file, past 4 GiB


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line and status 2, as for any command-line tool.
        usage = " ".join(self.format_usage().split()[1:])
        sys.stderr.write(f"usage: {usage}: {message}\n")
        sys.exit(2)


def parse():
    ap = Parser(prog="bench/run.sh", description=__doc__,
                formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true",
                    help="a 16 MiB input and few runs: the same table in under a minute")
    ap.add_argument("--mib", type=int, help="size of the random input (default 256, quick 16)")
    ap.add_argument("--runs", type=int, help="runs of each fast command (default 5, quick 3)")
    ap.add_argument("--slow-runs", type=int, help="runs of hexdump and od (default 3, quick 1)")
    ap.add_argument("--core", type=int,
                    help="the core to pin to (default: one this process may run on; -1: none)")
    ap.add_argument("--tavlik", help="the binary to measure (default: build/tavlik, built if missing)")
    ap.add_argument("--static",
                    default=os.path.join(ROOT, "build", "release-build", "x86_64-linux", "tavlik"),
                    help="the static release binary for the start-up row (default: the one "
                    "the release target builds)")
    ap.add_argument("--windows", default=os.path.join(ROOT, "build-win", "tavlik.exe"),
                    help="a Windows build to measure under wine (default: build-win/tavlik.exe)")
    args = ap.parse_args()
    quick = args.quick
    args.mib = args.mib if args.mib is not None else (16 if quick else 256)
    args.runs = args.runs if args.runs is not None else (3 if quick else 5)
    args.slow_runs = args.slow_runs if args.slow_runs is not None else (1 if quick else 3)
    for name in ("mib", "runs", "slow_runs"):
        if getattr(args, name) < 1:
            ap.error(f"--{name.replace('_', '-')} must be at least 1")
    allowed = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    if args.core is None:
        # The second allowed core, away from where the system's own work
        # tends to land; the only one on a one-CPU machine.
        args.core = allowed[1] if len(allowed) > 1 else (allowed[0] if allowed else -1)
    elif args.core >= 0 and allowed and args.core not in allowed:
        ap.error(f"--core {args.core} is not one this process may run on: {allowed}")
    if args.core >= 0 and not shutil.which("taskset"):
        args.core = -1
    return args


def build():
    tav = os.path.join(ROOT, "build", "tavlik")
    if not os.access(tav, os.X_OK):
        print("building tavlik ...", flush=True)
        subprocess.run(["cmake", "-B", "build"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "build", "-j", "--target", "tavlik"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)
    return tav


def failure(res):
    """What a failed CMake run says: its first error with the message under
    it (a toolchain's own, such as which package to install), else its
    last line."""
    lines = res.stderr.strip().splitlines() or ["cmake failed"]
    for i, line in enumerate(lines):
        if line.startswith("CMake Error"):
            said = [line.strip()]
            for more in lines[i + 1:]:
                if not more.strip() and len(said) > 1:
                    break
                if more.strip():
                    said.append(more.strip())
            return " ".join(said)
    return lines[-1]


def build_floor(folder=None, toolchain=None):
    """The floor build of this tree (CMake's tavlik_floor, never shipped):
    the dump with the formatting of each run of lines replaced by one
    memset of its bytes, the same reads and writes made.  From the README's
    build folder, or from a folder of its own with a toolchain file (the
    static musl build, as the release's x86-64 binary is made), with the
    dump of that folder beside it.  None with the reason where it cannot
    be built."""
    build = folder or os.path.join(ROOT, "build")
    if toolchain:
        res = subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DBUILD_TESTING=OFF",
                              f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"],
                             capture_output=True, text=True, check=False)
        if res.returncode != 0:
            return None, None, failure(res)
    res = subprocess.run(["cmake", "--build", build, "-j", "--target", "tavlik", "tavlik_floor"],
                         cwd=ROOT, capture_output=True, text=True, check=False)
    dump, floor = os.path.join(build, "tavlik"), os.path.join(build, "tavlik_floor")
    if res.returncode != 0 or not os.access(floor, os.X_OK):
        return None, None, failure(res)
    return dump, floor, None


def own_cpu(argv, sink, dst):
    """CPU seconds of argv's own process (not its reader's), its output to
    /dev/null, through a pipe into cat, or into the file dst."""
    if sink == "pipe":
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        cat = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
        proc.stdout.close()
    else:
        out = open(os.devnull if sink == "null" else dst, "wb")
        proc = subprocess.Popen(argv, stdout=out, stdin=subprocess.DEVNULL)
        out.close()
        cat = None
    _, _, use = os.wait4(proc.pid, 0)
    proc.returncode = 0
    if cat:
        cat.wait()
    return use.ru_utime + use.ru_stime


def floor_rows(rnd, folder, runs):
    """The dump's CPU time over its floor's, each sink in turn, the two
    alternating, for the static musl build (the release's x86-64 binary
    is one) and the README's: the floor makes the same reads and writes,
    so what the ratio shows past 1 is the formatting's cost alone,
    whatever else the machine is doing to the memory both share."""
    head = "the dump's CPU over its floor's (the same reads and writes, lines made by memset)"
    builds = [("static musl", os.path.join(folder, "floor-musl"),
               os.path.join(ROOT, "cmake", "musl-static.cmake")),
              ("README's build", None, None)]
    dst = os.path.join(folder, "copy")
    for name, where, toolchain in builds:
        tav, floor, why = build_floor(where, toolchain)
        if not floor:
            print(f"{head}, {name}: not measured ({why})")
            continue
        print(f"{head}, {name}, medians of {runs}:")
        print(f"  {'output':20} {'tavlik CPU s':>13} {'floor CPU s':>12} {'ratio':>7}")
        for sink, label in (("null", "/dev/null"), ("pipe", "a pipe into cat"), ("file", "a file")):
            t, f = [], []
            for _ in range(runs):
                os.sync()
                t.append(own_cpu([tav, rnd], sink, dst))
                os.sync()
                f.append(own_cpu([floor, rnd], sink, dst))
            mt, mf = statistics.median(t), statistics.median(f)
            print(f"  {label:20} {mt:13.3f} {mf:12.3f} {mt / mf if mf > 0 else float('nan'):7.2f}")


def fstype(path):
    try:
        return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "?"


def make_inputs(folder, mib):
    rnd = os.path.join(folder, f"random{mib}m")
    with open(rnd, "wb") as f:
        left = mib * MIB
        while left:
            n = min(left, 16 * MIB)
            f.write(os.urandom(n))
            left -= n
    small = os.path.join(folder, "first16m")
    with open(rnd, "rb") as src, open(small, "wb") as dst:
        dst.write(src.read(16 * MIB))
    sparse = os.path.join(folder, "sparse4g")
    with open(sparse, "wb") as f:
        f.truncate(SPARSE)
    return rnd, small, sparse


def timed(cmd, core):
    """Seconds of one shell command, on one core unless core is -1."""
    argv = ["taskset", "-c", str(core), "sh", "-c", cmd] if core >= 0 else ["sh", "-c", cmd]
    # The data the command before left to be written back to disk would
    # otherwise be written meanwhile, at this command's cost.
    os.sync()
    start = time.perf_counter()
    res = subprocess.run(argv, stdin=subprocess.DEVNULL, check=False)
    secs = time.perf_counter() - start
    if res.returncode != 0:
        sys.exit(f"failed: {cmd}")
    return secs


def peak_kib(argv):
    """Peak resident KiB of the command, its output thrown away, or None.

    GNU time starts it from a small process; a child forked from this
    Python process would count Python's own pages too."""
    gnutime = "/usr/bin/time"
    if not os.access(gnutime, os.X_OK):
        return None
    with open(os.devnull, "wb") as null:
        res = subprocess.run([gnutime, "-f", "%M", *argv], stdout=null,
                             stderr=subprocess.PIPE, text=True, check=False)
    try:
        return int(res.stderr.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None


def through_pipe(argv):
    """Seconds for the command's whole output to come through a pipe, read
    here in large pieces, and its last dump line."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    last = b""
    while True:
        piece = os.read(proc.stdout.fileno(), 1 << 20)
        if not piece:
            break
        last = (last + piece)[-1024:]
    proc.wait()
    secs = time.perf_counter() - start
    lines = last.decode("ascii", "replace").split("\n")
    return secs, lines[-5] if len(lines) >= 5 else ""


def cpu_secs(argv, out):
    """User and system seconds of one run of argv, its output into out."""
    before = os.times()
    with open(out, "wb") as f:
        subprocess.run(argv, stdout=f, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
    after = os.times()
    return (after.children_user - before.children_user
            + after.children_system - before.children_system)


def windows(exe, tav, rnd, folder):
    """CPU time of a dump of up to 64 MiB to a file by the Windows build
    under wine, beside the Linux build's, start-up on an empty file
    subtracted."""
    mib = min(64, os.path.getsize(rnd) // MIB)
    head = f"Windows build under wine (emulation), {mib} MiB to a file"
    if not shutil.which("wine"):
        print(f"{head}: not measured, no wine (Debian: apt-get install wine wine64)")
        return
    if not os.path.isfile(exe):
        print(f"{head}: not measured, no {os.path.relpath(exe, ROOT)} (doc/building.md says how to build it)")
        return
    part = os.path.join(folder, "first64m")
    with open(rnd, "rb") as src, open(part, "wb") as dst:
        dst.write(src.read(mib * MIB))
    empty = os.path.join(folder, "empty")
    open(empty, "wb").close()
    dst = os.path.join(folder, "copy")
    os.environ.setdefault("WINEDEBUG", "-all")
    med = {}
    for name, argv in (("tavlik.exe under wine", ["wine", exe]), ("tavlik (Linux)", [tav])):
        cpu_secs(argv + [empty], dst)  # wine's first start sets up its server
        runs = [cpu_secs(argv + [part], dst) - cpu_secs(argv + [empty], dst) for _ in range(5)]
        med[name] = statistics.median(runs)
    print(f"{head}, CPU seconds less start-up:")
    for name, secs in med.items():
        print(f"  {name:44} {secs:8.3f}")
    a, b = med.values()
    print(f"  {'Windows / Linux':44} {'time':10} {a / b if b > 0 else float('nan'):8.2f}")


def helper(name, folder, *flags):
    """A helper of bench/ compiled into folder, or None with the reason."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not cxx:
        return None, "no C++ compiler"
    exe = os.path.join(folder, name)
    res = subprocess.run([cxx, "-O2", "-o", exe, os.path.join(HERE, name + ".cpp"), *flags],
                         capture_output=True, text=True, check=False)
    return (exe, None) if res.returncode == 0 else (None, res.stderr.strip().splitlines()[-1:])


def finished(proc):
    """Wait for proc; its write calls, bytes written and CPU seconds.  The
    write counts are read from /proc while it is a zombie (Linux)."""
    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    calls = written = None
    try:
        with open(f"/proc/{proc.pid}/io") as f:
            io = dict(line.split(": ") for line in f.read().splitlines())
        calls, written = int(io["syscw"]), int(io["wchar"])
    except (OSError, KeyError, ValueError):
        pass
    _, _, use = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return calls, written, use.ru_utime + use.ru_stime


def paced(tav, folder, mib, rate, size, runs):
    """A producer writing size bytes at a time at rate MB/s, into tavlik
    (or cat, passing it through) into cat: the writes that cat is sent,
    and both processes' CPU time, medians of runs."""
    head = f"a paced stream: {mib} MiB in writes of {size} bytes at {rate} MB/s, into a pipe"
    if os.path.exists("/proc/self/io") and hasattr(os, "waitid"):
        exe, why = helper("paced", folder)
    else:
        exe, why = None, "the write counts are read from Linux's /proc"
    if not exe:
        print(f"{head}: not measured ({why})")
        return
    total = mib * MIB
    rows = []
    for name, mid in (("tavlik /dev/stdin | cat", [tav, "/dev/stdin"]), ("cat | cat", ["cat"])):
        got = []
        for _ in range(runs):
            src = subprocess.Popen([exe, str(rate), str(size), str(total)], stdout=subprocess.PIPE)
            proc = subprocess.Popen(mid, stdin=src.stdout, stdout=subprocess.PIPE)
            src.stdout.close()
            sink = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
            proc.stdout.close()
            calls, written, cpu = finished(proc)
            _, _, sink_cpu = finished(sink)
            src.wait()
            got.append((calls or 0, written or 0, cpu, sink_cpu))
        med = [statistics.median(g[i] for g in got) for i in range(4)]
        rows.append((name, *med))
    print(f"{head}, medians of {runs}:")
    print(f"  {'command':28} {'writes':>8} {'mean KiB':>9} {'CPU s':>7} {'cat CPU s':>10}")
    for name, calls, written, cpu, sink in rows:
        mean = f"{written / calls / 1024:9.1f}" if calls else f"{'?':>9}"
        print(f"  {name:28} {calls:8.0f} {mean} {cpu:7.3f} {sink:10.3f}")


def startup(tav, static, folder, rounds, runs, core):
    """Start-up: each program run again and again on a 37-byte file, as
    find -exec runs it (the static release binary on an empty file too),
    beside a static program that only exits, the floor of any program's
    start.  Rounds alternate the programs; medians of
    them, pinned to one core as the spawning helper is."""
    spawn, why = helper("spawn", folder)
    noop, why2 = helper("noop", folder, "-static", "-nostdlib")
    head = f"start-up: a 37-byte file, {runs} runs in a row, medians of {rounds} rounds"
    if not spawn or not noop:
        print(f"{head}: not measured ({why or why2}; the floor is for x86-64 Linux)")
        return
    small = os.path.join(folder, "small37")
    with open(small, "wb") as f:
        f.write(os.urandom(37))
    empty = os.path.join(folder, "empty0")
    open(empty, "wb").close()
    progs = [("static no-op (floor)", [noop])]
    if static:
        progs.append(("tavlik, static release build", [static, small]))
        progs.append(("  the same, an empty file", [static, empty]))
    progs.append(("tavlik, this build", [tav, small]))
    for name, argv in (("xxd", ["xxd"]), ("od -A d -t x1z", ["od", "-A", "d", "-t", "x1z"]),
                       ("hexdump -C", ["hexdump", "-C"])):
        path = shutil.which(argv[0])
        if path:
            progs.append((name, [path, *argv[1:], small]))
    pin = ["taskset", "-c", str(core)] if core >= 0 else []
    got = {name: [] for name, _ in progs}
    for _ in range(rounds):
        for name, argv in progs:
            res = subprocess.run([*pin, spawn, str(runs), *argv], capture_output=True, text=True,
                                 check=False)
            if res.returncode == 0:
                got[name].append([float(x) for x in res.stdout.split()])
    floor = statistics.median(g[0] for g in got[progs[0][0]])
    print(f"{head}:")
    print(f"  {'program':32} {'us a run':>9} {'x floor':>8} {'page faults':>12}")
    for name, _ in progs:
        if got[name]:
            us = statistics.median(g[0] for g in got[name])
            faults = statistics.median(g[1] for g in got[name])
            print(f"  {name:32} {us:9.0f} {us / floor:8.2f} {faults:12.1f}")
        else:
            print(f"  {name:32} {'failed':>9}")


def pipe_max():
    try:
        with open("/proc/sys/fs/pipe-max-size") as f:
            return int(f.read()) // 1024
    except (OSError, ValueError):
        return None


def lines_path():
    """The path that a long dump's full lines take on this CPU, by the
    engine's rule (src/cpu.h), read from the flags that the kernel lists."""
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            flags = next((l.split(":", 1)[1].split() for l in f if l.startswith("flags")), [])
    except OSError:
        return "not known (no /proc/cpuinfo)"
    if all(x in flags for x in ("avx512f", "avx512bw", "avx512vl", "avx512vbmi")):
        return "AVX-512, four lines at a time"
    if "avx2" in flags:
        return "AVX2, two lines at a time"
    if "ssse3" in flags:
        return "SSSE3"
    return "portable" if flags else "not known (no x86 flags: NEON on AArch64, else portable)"


def main():
    args = parse()
    tav = os.path.abspath(args.tavlik) if args.tavlik else build()
    if not os.access(tav, os.X_OK):
        sys.exit(f"no such program: {tav}")
    tmp = tempfile.gettempdir()
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    out_mib = args.mib * 5.3
    # hexdump and od run at about 7 MB/s, xxd at 50, the rest at 400 or more.
    secs = args.mib * MIB / 1e6 * (2 * args.slow_runs / 7 + args.runs / 50 + 10 * args.runs / 400)
    secs += 30  # the memory figures and the sparse file through a pipe
    secs += 15 if args.quick else 75  # the start-up and paced-stream rows
    took = f"{secs / 60:.0f} min" if secs >= 90 else f"{secs:.0f} s"
    print(f"about {took}; scratch space: {args.mib + 2 * out_mib + 16:.0f} MiB in {tmp}"
          + (f" and {out_mib:.0f} MiB in {shm}" if shm else ""), flush=True)

    folder = tempfile.mkdtemp(prefix="tavlik-bench-")
    shmdir = tempfile.mkdtemp(prefix="tavlik-bench-", dir=shm) if shm else None
    try:
        rnd, small, sparse = make_inputs(folder, args.mib)
        out = os.path.join(folder, "out")
        with open(out, "wb") as f:
            subprocess.run([tav, rnd], stdout=f, check=True)
        size = os.path.getsize(rnd)
        core = args.core
        any_core = -1

        # (label, shell command, runs, core)
        cases = [
            ("tavlik FILE > /dev/null", f"'{tav}' '{rnd}' > /dev/null", args.runs, core),
            ("cat OUT > /dev/null", f"cat '{out}' > /dev/null", args.runs, core),
            ("tavlik FILE | cat > /dev/null", f"'{tav}' '{rnd}' | cat > /dev/null", args.runs, any_core),
            ("cat OUT | cat > /dev/null", f"cat '{out}' | cat > /dev/null", args.runs, any_core),
            ("pinned: tavlik FILE | cat", f"'{tav}' '{rnd}' | cat > /dev/null", args.runs, core),
            ("pinned: cat OUT | cat", f"cat '{out}' | cat > /dev/null", args.runs, core),
        ]
        files = [(f"disk ({fstype(folder)})", folder)]
        if shmdir:
            files.append((f"tmpfs ({fstype(shmdir)})", shmdir))
        for label, where in files:
            dst = os.path.join(where, "copy")
            cases.append((f"tavlik FILE > file, {label}", f"'{tav}' '{rnd}' > '{dst}'", args.runs, any_core))
            cases.append((f"cat OUT > file, {label}", f"cat '{out}' > '{dst}'", args.runs, any_core))
        # (name, command, runs, the Debian package that has it)
        peers = [("xxd", f"xxd '{rnd}' > /dev/null", args.runs, "xxd"),
                 ("hexdump -C", f"hexdump -C '{rnd}' > /dev/null", args.slow_runs, "bsdextrautils"),
                 ("od -A d -t x1z", f"od -A d -t x1z '{rnd}' > /dev/null", args.slow_runs, "coreutils")]
        missing = []
        for name, cmd, runs, pkg in peers:
            if shutil.which(name.split()[0]):
                cases.append((name + " FILE > /dev/null", cmd, runs, core))
            else:
                missing.append(f"{name.split()[0]} (Debian: apt-get install {pkg})")

        # Alternate the commands, so that a slow spell of the machine falls
        # on all of them alike.
        times = {name: [] for name, _, _, _ in cases}
        for r in range(max(runs for _, _, runs, _ in cases)):
            for name, cmd, runs, on in cases:
                if r < runs:
                    times[name].append(timed(cmd, on))
        med = {name: statistics.median(t) for name, t in times.items()}

        pm = pipe_max()
        print(f"input: {size // MIB} MiB of random bytes; output {os.path.getsize(out) / size:.2f} bytes a byte")
        if args.quick:
            print("quick run: on so small an input start-up weighs more, and the ratios to the")
            print("           other dumpers come out lower than a full run's")
        print(f"full lines: {lines_path()}")
        print(f"pinned: on core {core}" if core >= 0 else "pinned: not at all (no taskset, or --core -1)")
        print("pipes: cat's own of 64 KiB; tavlik's output pipe enlarged to 1 MiB where allowed")
        print(f"       (the system's maximum here: {pm} KiB), written half of it at a time")
        print(f"{'command':40} {'runs':>4} {'core':>4} {'median s':>9} {'MB/s in':>9}")
        for name, _, _, on in cases:
            print(f"{name:40} {len(times[name]):4} {on if on >= 0 else 'any':>4} "
                  f"{med[name]:9.3f} {size / med[name] / 1e6:9.0f}")

        for m in missing:
            print(f"not measured, not installed: {m}")

        def ratio(label, kind, a, b):
            print(f"  {label:44} {kind:10} {med[a] / med[b]:8.2f}")

        t = "tavlik FILE > /dev/null"
        print()
        print("ratios (throughput: how many times faster tavlik is; time: tavlik's time over the other's)")
        for name, _, _, _ in cases:
            if name.endswith("FILE > /dev/null") and not name.startswith("tavlik"):
                ratio(f"tavlik / {name.split(' FILE')[0]}", "throughput", name, t)
        ratio("tavlik | cat / cat OUT | cat (unpinned)", "time",
              "tavlik FILE | cat > /dev/null", "cat OUT | cat > /dev/null")
        ratio("tavlik | cat / cat OUT | cat (pinned)", "time",
              "pinned: tavlik FILE | cat", "pinned: cat OUT | cat")
        ratio("tavlik / cat OUT (to /dev/null, pinned)", "time", t, "cat OUT > /dev/null")
        for label, _ in files:
            ratio(f"tavlik / cat OUT (to a file, {label.split()[0]})", "time",
                  f"tavlik FILE > file, {label}", f"cat OUT > file, {label}")

        print()
        floor_rows(rnd, folder, max(args.runs, 5))

        print()
        startup(tav, args.static if os.access(args.static, os.X_OK) else None, folder,
                3 if args.quick else 5, 500 if args.quick else 2000, core)

        print()
        paced(tav, folder, min(64, args.mib), 30, 1460, 3 if args.quick else 5)

        print()
        windows(args.windows, tav, rnd, folder)

        print()
        print("peak resident memory of tavlik")
        sizes = {os.path.getsize(small): small, size: rnd}
        for label, path in ([(f"{n // MIB} MiB", p) for n, p in sorted(sizes.items())]
                            + [("4 GiB sparse", sparse)]):
            kib = peak_kib([tav, path])
            print(f"  {label:14} " + (f"{kib / 1024:6.1f} MiB" if kib else "(needs GNU time)"))
        secs, tail = through_pipe([tav, sparse])
        print(f"  4 GiB sparse through a pipe: {secs:.1f} s, last line:")
        print(f"  {tail}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        if shmdir:
            shutil.rmtree(shmdir, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
