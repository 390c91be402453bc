#!/bin/sh
# tests/thread_tree_test.sh THREAD_BUILD PLAIN_BUILD: runs the
# ThreadSanitizer build's vemo on a generated tree of 100,000 small files,
# where the walk and the readers run on every core long enough to meet one
# another, with -mc, -ma and the default criteria, each under a small
# descriptor limit (the walk and the readers give descriptors up and take
# them again) and under the limit as it is. Any report of the sanitizer
# fails the step, and so does any stdout that is not byte for byte the
# plain build's on the same tree. The tree is generated into the thread
# build's directory and reused while its marker records the same
# parameters and generator, so the repository stays clean.
set -eu
cd "$(dirname "$0")/.."
thread=$1
plain=$2
tree=$thread/tree-100k
marker=$tree.complete
want="100000 5 compact $(sha256sum bench/make_tree.py | cut -c1-16)"
if [ ! -f "$marker" ] || [ "$(cat "$marker")" != "$want" ]; then
  rm -f "$marker"
  rm -rf "$tree"
  python3 bench/make_tree.py "$tree" 100000 --seed 5 --profile compact --jobs 8 >/dev/null
  echo "$want" >"$marker"
fi
work=$thread/thread-tree
rm -rf "$work"
mkdir -p "$work"
root=$(cd "$tree" && pwd)
for criteria in -mc -ma default; do
  set -- "$root"
  [ "$criteria" = default ] || set -- "$criteria" "$root"
  "$plain/vemo" "$@" >"$work/plain$criteria.out"
  for limit in 64 large; do
    run=$work/thread$criteria-$limit
    status=0
    (
      [ "$limit" = large ] || ulimit -n "$limit"
      TSAN_OPTIONS="halt_on_error=1 exitcode=66" exec "$thread/vemo" "$@"
    ) >"$run.out" 2>"$run.err" || status=$?
    if [ "$status" -ne 0 ] || [ -s "$run.err" ]; then
      echo "vemo $criteria under the limit $limit: exit status $status" >&2
      head -n 60 "$run.err" >&2
      exit 1
    fi
    if ! cmp -s "$work/plain$criteria.out" "$run.out"; then
      echo "vemo $criteria under the limit $limit: stdout differs from the plain build's" >&2
      diff "$work/plain$criteria.out" "$run.out" | head -n 20 >&2
      exit 1
    fi
    echo "thread tree: vemo $criteria, limit $limit: no report, same output"
  done
done
