#!/bin/sh
# tests/sanitized_tree_test.sh SANITIZED_BUILD PLAIN_BUILD LIMIT...: runs a
# sanitized build's vemo (ThreadSanitizer's, or AddressSanitizer's with
# UndefinedBehaviorSanitizer's) on a generated tree of 100,000 small files,
# where the walk and the readers run on every core long enough to meet one
# another, with -mc, -ma and the default criteria, under each descriptor
# limit given ("large": the limit as it is). A small limit makes the walk
# and the readers give descriptors up and take them again, or go without.
# Each run must give the plain build's stdout, stderr and exit status under
# the same limit, byte for byte: any report of a sanitizer fails the step.
# The tree is generated into the sanitized build's directory and reused
# while its marker records the same parameters and generator, so the
# repository stays clean.
set -eu
cd "$(dirname "$0")/.."
sanitized=$1
plain=$2
shift 2
tree=$sanitized/tree-100k
marker=$tree.complete
want="100000 5 compact $(sha256sum bench/make_tree.py | cut -c1-16)"
if [ ! -f "$marker" ] || [ "$(cat "$marker")" != "$want" ]; then
  rm -f "$marker"
  rm -rf "$tree"
  python3 bench/make_tree.py "$tree" 100000 --seed 5 --profile compact --jobs 8 >/dev/null
  echo "$want" >"$marker"
fi
work=$sanitized/sanitized-tree
rm -rf "$work"
mkdir -p "$work"
root=$(cd "$tree" && pwd)
# run BUILD LIMIT NAME ARGS...: vemo of BUILD under LIMIT, its stdout and
# stderr in NAME.out and NAME.err, its exit status in NAME.status.
run() {
  build=$1 limit=$2 name=$3
  shift 3
  status=0
  (
    [ "$limit" = large ] || ulimit -n "$limit"
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" exec "$build/vemo" "$@"
  ) >"$name.out" 2>"$name.err" || status=$?
  echo "$status" >"$name.status"
}
for limit in "$@"; do
  for criteria in -mc -ma default; do
    set -- "$root"
    [ "$criteria" = default ] || set -- "$criteria" "$root"
    run "$plain" "$limit" "$work/plain$criteria-$limit" "$@"
    run "$sanitized" "$limit" "$work/sanitized$criteria-$limit" "$@"
    for part in status err out; do
      if ! cmp -s "$work/plain$criteria-$limit.$part" "$work/sanitized$criteria-$limit.$part"; then
        echo "vemo $criteria under the limit $limit: $part differs from the plain build's" >&2
        diff "$work/plain$criteria-$limit.$part" "$work/sanitized$criteria-$limit.$part" | head -n 60 >&2
        exit 1
      fi
    done
    echo "sanitized tree: vemo $criteria, limit $limit: no report, as the plain build"
  done
done
