#!/usr/bin/env bash
# Cross-builds Tandrel.exe and the test suite with mingw-w64 and runs the
# suite under wine. Needs g++-mingw-w64-x86-64-posix, wine and googletest
# (Debian's packages; .ci/run installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# The prefix lives in the build tree: clones neither share one nor leave one
# behind in /tmp.
mkdir -p "$root/build-win"
export WINEPREFIX=${WINEPREFIX:-$root/build-win/wine-prefix}
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

echo "== Windows build, tests under wine (prefix $WINEPREFIX)"
wineboot --init >/dev/null 2>&1
# One wine server for the whole run: one that exits between test programs
# makes an occasional start fail. The one wineboot started goes first.
wineserver --kill >/dev/null 2>&1 || true
wineserver --wait || true
wineserver --persistent
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
# Start wine's own service processes now, away from the tests' output pipes:
# started by a test program, they would hold its pipe open after it ends.
wine cmd /c exit >/dev/null 2>&1

cmake -S "$root" -B "$root/build-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTANDREL_WERROR=ON -DTANDREL_TESTS=ON
cmake --build "$root/build-win" -j"$jobs"
# wine itself now and then fails to start a program in a new prefix (the
# program prints nothing and ends at once): such a test gets two more tries.
# A test that fails for a reason of its own fails all three.
ctest --test-dir "$root/build-win" --output-on-failure -j"$jobs" --repeat until-pass:3
