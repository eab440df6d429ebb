#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Throughput and memory of tavlik beside the other hex dumpers.

Makes its inputs in a scratch folder, runs each command alternately several
times on one core, and prints medians, throughput, the ratios against the
other dumpers and against copying tavlik's own output, and peak memory.  It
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


def make_inputs(folder, mib):
    rnd = os.path.join(folder, f"random{mib}m")
    with open(rnd, "wb") as f:
        left = mib * MIB
        while left:
            n = min(left, 16 * MIB)
            f.write(os.urandom(n))
            left -= n
    small = os.path.join(folder, "random16m")
    with open(rnd, "rb") as src, open(small, "wb") as dst:
        dst.write(src.read(16 * MIB))
    sparse = os.path.join(folder, "sparse4g")
    with open(sparse, "wb") as f:
        f.truncate((4 << 30) + 37)
    return rnd, small, sparse


def timed(cmd, core):
    """Seconds and peak resident KiB of one shell command on one core."""
    argv = ["taskset", "-c", str(core), "sh", "-c", cmd] if core is not None else ["sh", "-c", cmd]
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    secs = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0,):
        sys.exit(f"failed: {cmd}")
    return secs, usage.ru_maxrss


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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tavlik", default=os.path.join(here, "..", "build", "tavlik"))
    ap.add_argument("--mib", type=int, default=256, help="size of the random input")
    ap.add_argument("--runs", type=int, default=5, help="runs of each fast command")
    ap.add_argument("--slow-runs", type=int, default=3, help="runs of hexdump and od")
    ap.add_argument("--core", type=int, default=1, help="the core to run on (-1: any)")
    args = ap.parse_args()
    tav = os.path.abspath(args.tavlik)
    core = None if args.core < 0 or not shutil.which("taskset") else args.core

    folder = tempfile.mkdtemp(prefix="tavlik-bench-")
    try:
        rnd, small, sparse = make_inputs(folder, args.mib)
        out = os.path.join(folder, "out")
        subprocess.run([tav, rnd], stdout=open(out, "wb"), check=True)
        size = os.path.getsize(rnd)

        cases = [
            ("tavlik FILE > /dev/null", f"'{tav}' '{rnd}' > /dev/null", args.runs),
            ("cat OUT > /dev/null", f"cat '{out}' > /dev/null", args.runs),
            ("tavlik FILE | cat > /dev/null", f"'{tav}' '{rnd}' | cat > /dev/null", args.runs),
            ("cat OUT | cat > /dev/null", f"cat '{out}' | cat > /dev/null", args.runs),
        ]
        peers = [("xxd", f"xxd '{rnd}' > /dev/null", args.runs),
                 ("hexdump -C", f"hexdump -C '{rnd}' > /dev/null", args.slow_runs),
                 ("od -A d -t x1z", f"od -A d -t x1z '{rnd}' > /dev/null", args.slow_runs)]
        for name, cmd, runs in peers:
            if shutil.which(name.split()[0]):
                cases.append((name + " FILE > /dev/null", cmd, runs))

        # Alternate the commands, so that a slow spell of the machine falls
        # on all of them alike.
        times = {name: [] for name, _, _ in cases}
        for r in range(max(runs for _, _, runs in cases)):
            for name, cmd, runs in cases:
                if r < runs:
                    times[name].append(timed(cmd, core)[0])
        med = {name: statistics.median(t) for name, t in times.items()}

        print(f"input: {size // MIB} MiB of random bytes; output {os.path.getsize(out) / size:.2f} bytes a byte")
        print(f"{'command':34} {'runs':>4} {'median s':>9} {'MB/s in':>9}")
        for name, _, _ in cases:
            print(f"{name:34} {len(times[name]):4} {med[name]:9.3f} {size / med[name] / 1e6:9.0f}")

        t = med["tavlik FILE > /dev/null"]
        print()
        print("ratios")
        for name, _, _ in cases:
            if name.endswith("FILE > /dev/null") and not name.startswith("tavlik"):
                print(f"  tavlik throughput / {name.split(' FILE')[0]:17} {med[name] / t:8.1f}")
        print(f"  tavlik / cat OUT (to /dev/null)      {t / med['cat OUT > /dev/null']:8.2f}")
        print(f"  tavlik | cat / cat OUT | cat         "
              f"{med['tavlik FILE | cat > /dev/null'] / med['cat OUT | cat > /dev/null']:8.2f}")

        print()
        print("peak resident memory of tavlik")
        for label, path in (("16 MiB", small), (f"{args.mib} MiB", rnd), ("4 GiB sparse", sparse)):
            kib = peak_kib([tav, path])
            print(f"  {label:14} " + (f"{kib / 1024:6.1f} MiB" if kib else "(needs GNU time)"))
        secs, _ = timed(f"'{tav}' '{sparse}' | cat > /dev/null", core)
        tail = subprocess.run(f"'{tav}' '{sparse}' | tail -n 4 | head -n 1", shell=True,
                              capture_output=True, text=True).stdout.rstrip("\n")
        print(f"  4 GiB sparse through a pipe: {secs:.1f} s, last line:")
        print(f"  {tail}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
