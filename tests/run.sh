#!/usr/bin/env bash
# Builds Tandrel and runs its tests.
#
#   bash tests/run.sh         the release suite: unit, command-line and sox/ffmpeg
#                             interop tests in a release build (a few minutes)
#   bash tests/run.sh --all   every stage, as CI runs it:
#     1. the release suite;
#     2. the manual page and the Debian package, installed and run (tests/package.sh);
#     3. the command-line tests again with tandrel under valgrind's memcheck;
#     4. the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#     5. the read-ahead's tests and the in-process runs built with clang's
#        ThreadSanitizer;
#     6. each fuzzer for FUZZ_SECONDS (default 60) under the same sanitizers as 4;
#     7. the Windows build of the suite, cross-built with mingw-w64, under wine.
# A stage whose tools are missing is skipped with a message, except in CI
# (CI set), where every stage must run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
all=
case "${1:-}" in
  --all) all=1 ;;
  "") ;;
  *)
    echo "usage: bash tests/run.sh [--all]" >&2
    exit 1
    ;;
esac

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_WERROR=ON -DTANDREL_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ -z "$all" ]; then
  echo "== the release suite passed; 'bash tests/run.sh --all' also runs the package, valgrind,"
  echo "   sanitizer, ThreadSanitizer, fuzzer and Windows stages, as CI does"
  exit 0
fi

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
# valgrind's own words go to a log of their own, not into the standard error
# the tests compare: it warns of system calls newer than it knows (cachestat),
# which the read-ahead asks and does without when refused. An error still
# fails the run through its exit status; the logs tell which.
# Some runs drop to an unprivileged user: the folder is theirs to write too.
valgrind_logs=$(mktemp -d /tmp/tandrel-valgrind.XXXXXX)
chmod 1777 "$valgrind_logs"
TANDREL_WRAPPER="valgrind -q --log-file=$valgrind_logs/%p.log --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible" \
  build/tests/tandrel_tests --gtest_filter='Cli.*' --gtest_brief=1 || {
  cat "$valgrind_logs"/*.log >&2
  exit 1
}
rm -rf "$valgrind_logs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTANDREL_WERROR=ON -DTANDREL_SANITIZE=ON -DTANDREL_TESTS=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# The read-ahead's helper threads share its state with the run: every access
# must be ordered, which ThreadSanitizer checks where the threads run, in its
# own tests and in whole runs in process.
tsan_cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -n "$tsan_cxx" ]; then
  echo "== read-ahead and runs under ThreadSanitizer"
  CXX="$tsan_cxx" cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_WERROR=ON -DTANDREL_TESTS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
  cmake --build build-tsan -j"$jobs" --target tandrel_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build-tsan/tests/tandrel_tests --gtest_filter='ReadAhead.*:Run.*' --gtest_brief=1
elif [ -n "${CI:-}" ]; then
  echo "clang is missing, and CI runs the ThreadSanitizer stage" >&2
  exit 1
else
  echo "== SKIPPED: the ThreadSanitizer stage needs clang (clang-14)"
fi

bash tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  bash tests/windows.sh
elif [ -n "${CI:-}" ]; then
  echo "mingw-w64 or wine is missing, and CI runs the Windows tests" >&2
  exit 1
else
  echo "== SKIPPED: the Windows tests need g++-mingw-w64-x86-64-posix and wine"
fi
