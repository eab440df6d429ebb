#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures tavlik beside cat, xxd, hexdump -C and od; builds it first if
# needed.  bench/run.sh --help lists the options; --quick takes under a
# minute.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/bench.py "$@"
