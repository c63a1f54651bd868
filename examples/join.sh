#!/usr/bin/env bash
# Builds Tandrel and joins the example playlist into build/joined.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
# cmake's own lines show the build's progress: a first build takes a minute.
echo "== configuring the build in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_TESTS=OFF
echo "== building tandrel"
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target tandrel
echo "== joining examples/playlist.txt"
cd examples
status=0
../build/tandrel playlist.txt ../build/joined.wav || status=$?
if [ "$status" -eq 0 ]; then echo "Joined wave written to build/joined.wav"; fi
exit "$status"
