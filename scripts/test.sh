#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: every test
# in a Release build (assertions kept), then the input readers and the fuzz
# replays (seed corpora and kept regression inputs, tests/fuzz) under
# AddressSanitizer/UBSan and the threaded suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS
phase() { echo "== $1 ($((SECONDS - start)) s since start)"; }

phase "release build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
(cd build/release && ctest --output-on-failure -j"$jobs")

for sanitizer in address thread; do
  label=$([ "$sanitizer" = address ] && echo asan || echo tsan)
  dir=build/$sanitizer
  phase "$sanitizer build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKYR_SANITIZE=$sanitizer -DKYR_BUILD_BENCH=OFF >/dev/null
  mapfile -t targets < <(grep -v '^$' "$dir/sanitizer-targets-$label.txt" || true)
  [ ${#targets[@]} -gt 0 ] || continue
  cmake --build "$dir" -j"$jobs" --target kyr_sanitizer_$label
  (cd "$dir" && ctest --output-on-failure -j"$jobs" -L "$label")
done
