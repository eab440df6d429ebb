# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What the steps in .ci/steps share; each step sources it.  .ci/run sets
# CI_TMP, a folder for the whole run, removed at its end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck disable=SC2034 # the steps' own
jobs=$(nproc)
# shellcheck disable=SC2034
version=$(sed -n 's/^project(tavlik VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)
# The step's own scratch folder.
scratch="$CI_TMP/$(basename "$0")"
mkdir -p "$scratch"

# Fails the run when the build log holds a compiler warning.
warning_free() { if grep -q 'warning:' "$1"; then echo "compiler warnings"; exit 1; fi; }

# The README's build, up to date, for the steps that test against it.
built() { cmake -B build >/dev/null && cmake --build build -j >/dev/null; }

# Random files across the 10^6 and 2^20 widenings, every byte value and an
# empty file, made once a run: for the whole program built elsewhere against
# the README's build, which the suite has held to the model.
inputs="$CI_TMP/inputs"
if [ ! -d "$inputs" ]; then
    mkdir "$inputs"
    python3 - "$inputs" <<'PY'
import random, sys
random.seed(7)
for n in (0, 1, 15, 16, 17, 4097, 65553, 1100037):
    with open(f"{sys.argv[1]}/in{n}", "wb") as f:
        f.write(bytes(random.randrange(256) for _ in range(n)))
open(f"{sys.argv[1]}/allbytes", "wb").write(bytes(range(256)) * 3)
PY
fi
matches() { # the command in "$@", run on each input, against build/tavlik
    for f in "$inputs"/* README.md; do
        cmp <("$@" "$f") <(./build/tavlik "$f")
    done
    echo "the whole program matches the x86-64 build"
}

# A cross build with plain settings, GoogleTest from its sources; then its
# tests, under the emulator where one is given.
cross() { # triple build-folder [cmake settings...]
    local triple=$1 dir=$2
    shift 2
    cmake -B "$dir" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_CXX_COMPILER="$triple-g++" \
        -DCMAKE_C_COMPILER="$triple-gcc" -DCMAKE_EXE_LINKER_FLAGS=-static \
        -DTAVLIK_GTEST_SOURCE=/usr/src/googletest "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure
}

# Wine, in a prefix of this run's own.  Its server keeps the pipes of
# whoever starts it, so it is started with its output away from any pipe,
# once a run, and kept running, so that no test waits on its restart.  The
# set-up logs wine's errors, so that a failure says what went wrong; it
# writes some 700 MB.  A set-up that fails says where, and is made once more
# in a new prefix.
export WINEDEBUG=-all WINEPREFIX="$CI_TMP/wine"
wine_setup() {
    rm -rf "$WINEPREFIX" && mkdir "$WINEPREFIX" || return
    WINEDEBUG=fixme-all wineboot -i >"$CI_TMP/wineboot.log" 2>&1 </dev/null ||
        { echo "wineboot -i: status $?; its log, and the room it had:"
          cat "$CI_TMP/wineboot.log"; df -h "$CI_TMP"; return 1; }
    wineserver -w || { echo "wineserver -w: status $?"; return 1; }
    wineserver -p >/dev/null 2>&1 </dev/null || { echo "wineserver -p: status $?"; return 1; }
}
wine_ready() {
    if [ -f "$WINEPREFIX/system.reg" ]; then
        wineserver -p >/dev/null 2>&1 </dev/null || true
        return
    fi
    wine --version
    if ! wine_setup; then
        wineserver -k >/dev/null 2>&1 || true
        echo "wine's set-up failed; once more:"
        wine_setup
    fi
}
# Debian's wine64 8.0 ships no preloader to reserve wine's address ranges
# first: about one start in 7,700, the randomly placed heap covers the shared
# user data page at 0x7ffe0000, and wine64 ends with status 1 within
# milliseconds, before it loads the program (WINEDEBUG=err+all says
# "failed to map the shared user data: c0000018"); occupying that page on
# purpose fails every start.  So wine runs here and in the tests with address
# randomization off, which never puts the heap there; and since the fault is
# wine's start-up, not the program's, a run that fails all the same is run
# once more, visibly.
wine_run() { # the Windows program and its arguments, run once more if it fails
    local _
    for _ in 1 2; do
        if setarch -R wine "$@" >"$scratch/wine.log" 2>&1 </dev/null; then
            tail -n 1 "$scratch/wine.log"
            return
        fi
        echo "$1 failed under wine; its output:"
        cat "$scratch/wine.log"
    done
    exit 1
}
# The end-to-end tests against a Windows build, in CR LF, from the Linux
# side; once more, as above, should wine fail to start all the same.
wine_tests() { # the Windows program
    if ! TAVLIK_WINE="$1" ./build/tests/dump_test; then
        echo "the end-to-end tests of $1 failed under wine; once more:"
        TAVLIK_WINE="$1" ./build/tests/dump_test
    fi
}
