#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds tavlik (optimized) if needed and measures it beside xxd, hexdump -C
# and od.  Options go to bench.py; see bench/bench.py --help.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/tavlik ] || { cmake -B build && cmake --build build -j --target tavlik; }
exec python3 bench/bench.py "$@"
