#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's parts that the tests and CI run, read in one place:

    tests/docs/readme.py lines BUILD INSTALL REMOVE [URL]

writes the from-source lines (less the install), the install line and the
removal lines as shell scripts for root (sudo dropped), the clone's address
made URL where given.  check.py takes the sample runs from here too.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ORIGIN = "https://github.com/tavlik/tavlik.git"


def text():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def samples(readme):
    """Each fenced block that shows a run: (the command, what it prints)."""
    return re.findall(r"^```\n\$ (tavlik\b[^\n]*)\n(.*?)^```$", readme, re.S | re.M)


def block(readme, after):
    """The lines of the first indented block after the paragraph that
    holds after."""
    rest = readme[readme.index(after):]
    m = re.search(r"\n\n((?:    \S.*\n)+)", rest)
    return [line[4:] for line in m.group(1).splitlines()]


def as_root(lines):
    return "\n".join(re.sub(r"(^|&& )sudo ", r"\1", line) for line in lines) + "\n"


def write_lines(build_sh, install_sh, remove_sh, url=None):
    readme = text()
    build = block(readme, "From source, on Debian or Ubuntu")
    if url:
        build = [line.replace(ORIGIN, url) for line in build]
    assert any(f"git clone {url or ORIGIN}" in line for line in build), build
    assert "cmake --install" in build[-1], build
    with open(build_sh, "w") as f:
        f.write(as_root(build[:-1]))
    with open(install_sh, "w") as f:
        f.write("cd tavlik\n" + as_root(build[-1:]))
    with open(remove_sh, "w") as f:
        f.write(as_root(block(readme, "To remove them again")))


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6) or sys.argv[1] != "lines":
        sys.exit(__doc__)
    write_lines(*sys.argv[2:])
