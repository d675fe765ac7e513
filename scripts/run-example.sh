#!/usr/bin/env bash
# Installs what is missing, builds the tracking example and the samples it
# runs on, and runs the example on each sample: the QR-code symbol, then the
# printed photograph (an image target). Extra arguments go to the example
# (for instance --fps 15).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/example
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKYR_BUILD_TESTS=OFF -DKYR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tracking_example halvorn_sample

sample="$build/sample"
example="$build/examples/tracking_example/tracking_example"
"$example" --calibration "$sample/calibration.json" --target-path "$sample/targets" \
  --target-names SampleQR --frames "$sample/frames" "$@"
"$example" --calibration "$sample/calibration.json" --target-path "$sample/targets" \
  --target-names SamplePhoto --frames "$sample/photo_frames" "$@"
