#!/bin/sh
# Builds vemo and runs the whole test suite three times: warnings as errors,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer (the worker threads). After the first pass
# the install tests check `cmake --install`, the Debian package and the
# manual page; after the second and third, each sanitized build runs on a
# tree of 100,000 files under small descriptor limits and a large one. The
# last pass cross-builds vemo.exe and its tests for Windows with
# mingw-w64, warnings as errors, and runs them under wine.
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
  # From the smallest limit vemo starts under, where it reads least at once.
  if [ "$variant" = sanitize ]; then
    tests/sanitized_tree_test.sh "$dir" build/test-plain 4 5 6 7 8 10 12 16 24 32 48 64 128 1024 large
  fi
  if [ "$variant" = thread ]; then tests/sanitized_tree_test.sh "$dir" build/test-plain 64 large; fi
done
dir=build/test-windows
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVEMO_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"

# Then every libFuzzer target for a bounded time, built with clang and seeded
# from a scratch copy of its committed corpus, so the repository stays as it
# is; a crash or a difference from the reference fails the run.
dir=build/test-fuzz
mkdir -p "$dir"
fuzzer_links() {
  printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
    clang++ -fsanitize=fuzzer -x c++ - -o "$dir/probe" 2>/dev/null
}
if ! fuzzer_links; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends clang libclang-rt-14-dev
  fuzzer_links || { echo "clang cannot link a libFuzzer target" >&2; exit 1; }
fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -DVEMO_WERROR=ON -DVEMO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
for src in */*_fuzz.cpp; do
  target=$(basename "$src" .cpp)
  corpus="$dir/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$target" ] && cp "fuzz/corpus/$target"/* "$corpus"
  if ! "$dir/$target" -max_total_time=15 -timeout=10 -artifact_prefix="$dir/" "$corpus" \
      2>"$dir/$target.log"; then
    grep -v '^#[0-9]' "$dir/$target.log"  # all but the progress lines
    exit 1
  fi
  echo "$target: $(grep '^Done' "$dir/$target.log")"
done
