#!/usr/bin/env bash
# Builds the fuzz entry points as libFuzzer binaries (clang, AddressSanitizer
# and UBSan) and runs each for the given time, all at once at low priority,
# from the seed corpora and the kept regression inputs. New inputs go to
# build/fuzz/runs/<entry>/corpus, crashes and logs beside them.
# Usage: scripts/fuzz.sh [seconds per entry, default 300] [entry names...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
bash scripts/install-deps.sh --fuzz
entries=("$@")
if [ ${#entries[@]} -eq 0 ]; then
  mapfile -t entries < <(sed -n 's/^kyr_fuzz_entry(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
fi
dir=build/fuzz
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan-suppressions.txt
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DKYR_FUZZ=ON -DKYR_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${entries[@]/#/fuzz_}"

for entry in "${entries[@]}"; do
  run=$dir/runs/$entry
  mkdir -p "$run/corpus"
  inputs=("$run/corpus" "$dir/fuzz/corpus/$entry")
  [ -d "tests/fuzz/regression/$entry" ] && inputs+=("tests/fuzz/regression/$entry")
  # One allocation above 256 MB or one input slower than 10 s counts as a fault.
  nice -n 19 "$dir/tests/fuzz/fuzz_$entry" "${inputs[@]}" \
    -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=256 -print_final_stats=1 \
    -artifact_prefix="$run/" >"$run/log" 2>&1 &
done
status=0
for entry in "${entries[@]}"; do
  wait -n || true
done
for entry in "${entries[@]}"; do
  run=$dir/runs/$entry
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
  faults=$(find "$run" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' \
           -o -maxdepth 1 -name 'oom-*' | wc -l)
  echo "$entry: ${runs:-no run} inputs, $faults faults (log: $run/log)"
  [ "$faults" -eq 0 ] && [ -n "$runs" ] || status=1
done
exit $status
