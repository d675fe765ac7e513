#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# With --fuzz also clang and its libFuzzer runtime (for scripts/fuzz.sh).
set -euo pipefail
packages=(cmake g++ make pkg-config
  libeigen3-dev libceres-dev libassimp-dev libcereal-dev picojson-dev libstb-dev
  libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  python-matplotlib-data)  # ships the real photograph the vision tests use
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
