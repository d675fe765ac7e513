#!/usr/bin/env bash
# Every defined dynamic symbol of the shared library belongs to HALVORN.
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only -C "$library" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')
[ -n "$symbols" ] || { echo "no exported symbols"; exit 1; }
foreign=$(printf '%s\n' "$symbols" | grep -v -E '^HALVORN::' || true)
if [ -n "$foreign" ]; then
  echo "symbols outside HALVORN:"
  printf '%s\n' "$foreign"
  exit 1
fi
echo "$(printf '%s\n' "$symbols" | wc -l) symbols, all in HALVORN"
