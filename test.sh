#!/bin/sh
# Builds vemo and runs the whole test suite three times: warnings as errors,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer (the worker threads). After the first pass
# the install tests check `cmake --install`, the Debian package and the
# manual page. The last pass cross-builds vemo.exe and its tests for Windows
# with mingw-w64, warnings as errors, and runs them under wine.
set -eu
cd "$(dirname "$0")"
.ci/install_missing
jobs=$(nproc 2>/dev/null || echo 2)
for variant in plain sanitize thread; do
  dir=build/test-$variant
  flags="-DVEMO_WERROR=ON"
  [ "$variant" = sanitize ] && flags="$flags -DVEMO_SANITIZE=ON"
  [ "$variant" = thread ] && flags="$flags -DVEMO_TSAN=ON"
  cmake -S . -B "$dir" $flags >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  if [ "$variant" = plain ]; then tests/install_test.sh "$dir"; fi
done
dir=build/test-windows
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVEMO_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
