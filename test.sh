#!/bin/sh
# Builds vemo and runs the whole test suite twice: warnings as errors, then
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
for variant in plain sanitize; do
  dir=build/test-$variant
  flags="-DVEMO_WERROR=ON"
  [ "$variant" = sanitize ] && flags="$flags -DVEMO_SANITIZE=ON"
  cmake -S . -B "$dir" $flags >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
