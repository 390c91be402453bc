#!/usr/bin/env bash
# Times vemo against find(1) on synthetic trees and prints each vemo command's
# mean as a ratio of find's mean in the same hyperfine run.
#
#   bench/compare.sh [100k|1m|all]      (default: all)
#
# Environment: BENCH_RUNS / BENCH_WARMUP override the per-tree run counts;
# PROBE_TIMEOUT (seconds, default 900) bounds the single trial run of each vemo
# command that decides whether it is timed at all.
# Everything written goes under bench/out/.
set -euo pipefail

bench=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$bench")
out=$bench/out
trees=$out/trees
results=$out/results
build=$out/build
vemo=$build/vemo
probe_timeout=${PROBE_TIMEOUT:-900}

size=${1:-all}
case $size in
  100k|1m|all) ;;
  *) echo "usage: $0 [100k|1m|all]" >&2; exit 2 ;;
esac

log() { printf '== %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_hyperfine() {
  command -v hyperfine >/dev/null && return
  log "installing hyperfine"
  as_root apt-get install -y hyperfine
}

# A failed build is noted and leaves find's figures to be measured alone.
build_vemo() {
  log "building vemo (Release) in $build"
  if cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
       >"$results/build.log" 2>&1 &&
     cmake --build "$build" -j"${BENCH_BUILD_JOBS:-6}" >>"$results/build.log" 2>&1; then
    return
  fi
  echo "vemo did not build: see $results/build.log" | tee -a "$results/notes.txt"
  rm -f "$vemo"
}

# The marker records the parameters and the generator's hash, so a tree is
# reused only when it is complete and would come out the same.
ensure_tree() {
  local name=$1 count=$2 seed=$3 profile=$4
  local dir=$trees/$name marker=$trees/$name.complete
  local want
  want="$count $seed $profile $(sha256sum "$bench/make_tree.py" | cut -c1-16)"
  if [ -f "$marker" ] && [ "$(cat "$marker")" = "$want" ]; then
    log "reusing $dir"
    return
  fi
  log "generating $dir ($count files, profile $profile, seed $seed)"
  rm -f "$marker"
  rm -rf "$dir"
  mkdir -p "$trees"
  python3 "$bench/make_tree.py" "$dir" "$count" --seed "$seed" --profile "$profile"
  echo "$want" >"$marker"
}

# One untimed trial: a command that fails, is rejected or runs past the
# timeout is noted and left out of the timing instead of aborting it.
probe() {
  local tree=$1 label=$2; shift 2
  local base=$results/$tree-${label// /}
  local status=0 start end
  start=$(date +%s%N)
  timeout "$probe_timeout" "$@" >"$base.out" 2>"$base.err" || status=$?
  end=$(date +%s%N)
  if [ "$status" -eq 0 ]; then
    echo "$tree $label: ok, $(wc -l <"$base.out") output lines," \
      "trial $(( (end - start) / 1000000 )) ms" >>"$results/notes.txt"
  elif [ "$status" -eq 124 ]; then
    echo "$tree $label: not timed, trial exceeded ${probe_timeout}s" >>"$results/notes.txt"
  else
    echo "$tree $label: not timed, exit status $status:" \
      "$(cat "$base.err" "$base.out" | head -c 300 | tr '\n' ' ')" >>"$results/notes.txt"
  fi
  rm -f "$base.out"
  [ "$status" -eq 0 ]
}

# bench_tree TREE RUNS WARMUP LABEL:ARGS...  (ARGS are vemo's options, may be empty)
bench_tree() {
  local tree=$1 runs=${BENCH_RUNS:-$2} warmup=${BENCH_WARMUP:-$3}; shift 3
  local dir=$trees/$tree qdir qvemo
  qdir=$(printf '%q' "$dir")
  qvemo=$(printf '%q' "$vemo")
  local cmds=(-n find "find $qdir -type f -printf '%s %T@ %f\\n' > /dev/null")
  local entry label opts
  for entry in "$@"; do
    label=${entry%%:*}
    opts=${entry#*:}
    # shellcheck disable=SC2086  # opts is a list of simple option words
    if probe "$tree" "$label" "$vemo" $opts "$dir"; then
      cmds+=(-n "$label" "$qvemo${opts:+ $opts} $qdir > /dev/null")
    fi
  done
  log "timing on $tree: ${runs} runs after ${warmup} warmup"
  hyperfine --warmup "$warmup" --runs "$runs" \
    --export-json "$results/$tree.json" --export-markdown "$results/$tree.md" \
    "${cmds[@]}"
  print_ratios "$tree" | tee "$results/$tree-ratios.txt"
}

print_ratios() {
  python3 - "$results/$1.json" "$1" <<'EOF'
import json, sys
targets = {"vemo": 1.5, "vemo -ms": 2.0}
results = json.load(open(sys.argv[1]))["results"]
by_name = {r["command"]: r for r in results}
base = by_name["find"]["mean"]
print("\n{}: ratios against find (mean {:.3f} s)".format(sys.argv[2], base))
for r in results:
    if r["command"] == "find":
        continue
    ratio = r["mean"] / base
    target = targets.get(r["command"])
    verdict = "" if target is None else "target <= {}x: {}".format(
        target, "met" if ratio <= target else "MISSED")
    print("  {:10s} mean {:8.3f} s ± {:.3f}  ratio {:6.2f}x  {}".format(
        r["command"], r["mean"], r["stddev"], ratio, verdict))
EOF
}

record_setting() {
  {
    echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "host: $(uname -srm), $(nproc) CPUs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "find: $(find --version | head -1)"
    echo "hyperfine: $(hyperfine --version)"
  } >"$results/setting.txt"
}

main() {
  mkdir -p "$results"
  : >"$results/notes.txt"
  ensure_hyperfine
  build_vemo
  record_setting
  ensure_tree samesize 3000 3 samesize
  if [ "$size" != 1m ]; then ensure_tree t100k 100000 1 mixed; fi
  if [ "$size" != 100k ]; then ensure_tree t1m 1000000 2 compact; fi

  if [ "$size" != 1m ]; then bench_tree t100k 10 2 "vemo:" "vemo -ms:-ms"; fi
  if [ "$size" != 100k ]; then bench_tree t1m 3 1 "vemo:" "vemo -ms:-ms"; fi
  bench_tree samesize 10 2 "vemo -mc:-mc"

  log "notes"
  cat "$results/notes.txt"
  log "results in $results"
}

main
