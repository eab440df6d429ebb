#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the README and the man page show of the program's output is its
output, byte for byte:

    tests/docs/check.py PROGRAM

Each README block that begins with a line `$ tavlik ARGS` must be what
PROGRAM prints for ARGS, run in a folder that holds the sample file (and
nothing else, so that any other name fails to open).  The man page, as
man(1) renders it, must hold every line of the sample's dump and of the
banner and usage text.  Exits 1, saying what differs, when one does not.
"""
import os
import re
import subprocess
import sys
import tempfile

import readme

# The file that both documents show: "AB", NUL, DEL, "~ hello, world",
# a newline, a tab and "TAVLIK".
SAMPLE = b"AB\x00\x7f~ hello, world\n\tTAVLIK"


def main():
    prog = os.path.abspath(sys.argv[1])
    bad = []
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "sample"), "wb") as f:
            f.write(SAMPLE)

        def output(args):
            return subprocess.run([prog, *args], cwd=folder, capture_output=True,
                                  check=False).stdout.decode("utf-8")

        blocks = readme.samples(readme.text())
        if not blocks:
            bad.append("README.md: no block shows a run of tavlik")
        for cmd, shown in blocks:
            got = output(cmd.split()[1:])
            if got != shown:
                bad.append(f"README.md: `$ {cmd}` shows\n{shown!r}\nbut the program prints\n{got!r}")

        page = subprocess.run(["man", "-l", os.path.join(readme.ROOT, "doc", "tavlik.1")],
                              env={**os.environ, "LANG": "C.UTF-8", "MANWIDTH": "100"},
                              capture_output=True, check=True).stdout.decode("utf-8")
        page = re.sub(r".\x08", "", page)  # bold and underline as overstrikes
        lines = {line.strip() for line in page.splitlines()}
        for args in (["sample"], []):
            for line in output(args).splitlines():
                # The closing message is described in words: man squeezes
                # the empty lines before it.
                if line.strip() and line != "Done. . ." and line.strip() not in lines:
                    bad.append(f"doc/tavlik.1: no line {line!r}, which tavlik {' '.join(args)} prints")
    for b in bad:
        print(b)
    print("the documents show the program's own output" if not bad else f"{len(bad)} shown outputs differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
