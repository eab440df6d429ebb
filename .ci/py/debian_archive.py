#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian archive that this machine's own apt sources name, printed:
the first that serves a Debian release suite itself (not its -updates or
-security); nothing when there is none.

    .ci/py/debian_archive.py
"""
import glob
import re

found = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        f = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", stanza, re.M))
        if "deb" in f.get("Types", "").split() and f.get("Enabled", "yes") != "no":
            for uri in f.get("URIs", "").split():
                found += [(uri, s) for s in f.get("Suites", "").split()]
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"\s*deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+(\S+)", line)
        if m:
            found.append(m.groups())
for uri, suite in found:
    if re.fullmatch(r"[a-z]+", suite) and "security" not in uri:
        print(uri)
        break
