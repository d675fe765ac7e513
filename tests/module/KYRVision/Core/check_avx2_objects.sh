#!/usr/bin/env bash
# Objects compiled for AVX2 must not define shared (weak) code: the linker may
# keep their copy of an inline or template function for every caller, and the
# scalar path would then run AVX2 instructions on processors without them.
set -euo pipefail
build_dir=$1
objects=$(find "$build_dir/module" -name '*_avx2.cpp.o')
[ -n "$objects" ] || { echo "no AVX2 objects found under $build_dir/module"; exit 1; }
status=0
for object in $objects; do
  weak=$(nm -C "$object" | awk '$2 == "W" || $2 == "V" || $2 == "u"' || true)
  if [ -n "$weak" ]; then
    echo "$object defines shared code:"
    echo "$weak"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(echo "$objects" | wc -l) AVX2 objects define no shared code"
exit $status
