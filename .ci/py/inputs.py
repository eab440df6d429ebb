#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The inputs that CI holds other builds against the README's build with:

    .ci/py/inputs.py FOLDER        random files across the 10^6 and 2^20
                                   widenings, every byte value, and empty
    .ci/py/inputs.py --dos FOLDER  DOS's own: 8.3 names, lengths around
                                   its 16 KiB blocks and 64 KiB
    .ci/py/inputs.py --size N FILE N MiB of random bytes, the guards' input

Each is the same on every run (fixed seeds).
"""
import random
import sys


def common(folder):
    rng = random.Random(7)
    for n in (0, 1, 15, 16, 17, 4097, 65553, 1100037):
        with open(f"{folder}/in{n}", "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(n)))
    with open(f"{folder}/allbytes", "wb") as f:
        f.write(bytes(range(256)) * 3)


def dos(folder):
    rng = random.Random(34)
    files = {"EMPTY.BIN": b"",
             "IN37.BIN": b"TAVLIK\n\x00\x01\x7f\x80\xffAB~ hello, world\t!" + bytes(9),
             "BYTES256.BIN": bytes(range(256)), "R100003.BIN": rng.randbytes(100003)}
    for n in (15, 16, 17, 16383, 16384, 16385, 65535, 65536, 65537):
        files[f"L{n}.BIN"] = rng.randbytes(n)
    for name, data in files.items():
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)


def sized(mib, path):
    with open(path, "wb") as f:
        f.write(random.Random(7).randbytes(int(mib) << 20))


if __name__ == "__main__":
    if sys.argv[1] == "--dos":
        dos(sys.argv[2])
    elif sys.argv[1] == "--size":
        sized(sys.argv[2], sys.argv[3])
    else:
        common(sys.argv[1])
