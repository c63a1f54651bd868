#!/usr/bin/env bash
# Builds Tandrel and runs every test:
#   1. the whole suite in a release build (unit, command-line, sox/ffmpeg interop);
#   2. the manual page and the Debian package, installed and run (tests/package.sh);
#   3. the command-line tests again with tandrel under valgrind's memcheck;
#   4. the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   5. each fuzzer for FUZZ_SECONDS (default 60) under the same sanitizers;
#   6. the Windows build of the suite, cross-built with mingw-w64, under wine.
# A stage whose tools are missing is skipped with a message, except in CI
# (CI set), where every stage must run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_WERROR=ON -DTANDREL_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

missing=
for tool in groff man dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done
if [ -z "$missing" ]; then
  bash tests/package.sh build
elif [ -n "${CI:-}" ]; then
  echo "the package stage needs:$missing" >&2
  exit 1
else
  echo "== SKIPPED: the manual page and package checks need:$missing"
fi

echo "== command-line tests under valgrind"
TANDREL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible" \
  build/tests/tandrel_tests --gtest_filter='Cli.*' --gtest_brief=1

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTANDREL_WERROR=ON -DTANDREL_SANITIZE=ON -DTANDREL_TESTS=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

bash tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  bash tests/windows.sh
elif [ -n "${CI:-}" ]; then
  echo "mingw-w64 or wine is missing, and CI runs the Windows tests" >&2
  exit 1
else
  echo "== SKIPPED: the Windows tests need g++-mingw-w64-x86-64-posix and wine"
fi
