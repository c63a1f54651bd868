#!/usr/bin/env bash
# Builds the fuzzers with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60), starting from the seed corpus.
# New inputs go to a scratch corpus under /tmp, not into the repository; a
# crash leaves its input in the current folder as crash-*: keep it under
# tests/fuzz/regressions/ with a name that says what it is.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
CXX=${FUZZ_CXX:-$(command -v clang++-14 || echo clang++)} cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDREL_FUZZ=ON -DTANDREL_TESTS=OFF -DTANDREL_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target wave_reader_fuzzer playlist_fuzzer metadata_fuzzer
scratch=$(mktemp -d /tmp/tandrel-fuzz-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for kind in wave playlist metadata; do
  fuzzer="$build/tests/fuzz/${kind/wave/wave_reader}_fuzzer"
  mkdir -p "$scratch/$kind"
  echo "== $kind: ${seconds}s"
  # No single allocation may approach 1 MiB: inputs are at most 64 KiB.
  status=0
  "$fuzzer" -max_total_time="$seconds" -max_len=65536 -malloc_limit_mb=1 -print_final_stats=1 \
    "$scratch/$kind" "$root/tests/fuzz/corpus/$kind" "$root/tests/fuzz/regressions/$kind" \
    >"$scratch/$kind.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$kind.log"
    echo "$kind fuzzer failed (status $status)"
    exit 1
  fi
  grep -E '^(Done|stat::)' "$scratch/$kind.log"
done
