#!/usr/bin/env bash
# Times vemo against the duplicate finders packaged by Debian (jdupes, rdfind,
# fdupes, duff, rmlint) and a plain C walk+lstat on synthetic trees of real
# data, checks that vemo -mc finds the same groups as jdupes, and prints one
# table per tree and core mode: medians, ratios to jdupes and to the walk, and
# peak memory per file.
#
#   bench/peers.sh [--tree 100k|400k|both] [--cores all|one|both] [--cold]
#                  [--variants] [--tools LIST]
#
#   --tree      which trees (default 100k; the 400k tree takes about 8 GB)
#   --cores     all cores, one core (taskset -c $BENCH_CORE), or both (default)
#   --cold      drop the page cache before every timed run (root only)
#   --variants  also time vemo's other criteria and sort orders
#   --tools     comma-separated peers to run, out of
#               vemo-mc,vemo,jdupes,rdfind,fdupes,duff,rmlint (default all;
#               the walk and jdupes always run, as the table's yardsticks)
#
# Environment: BENCH_ROUNDS (default 5) rounds of every command in turn,
# BENCH_RUNS (3) the most timed runs of a command in one round (hyperfine
# runs it as often as fits in about 3 s, at least once), BENCH_WARMUP (1) warmup
# runs per command before the first round, BENCH_CORE (0) the core for the
# one-core mode, BENCH_BUILD_JOBS (6) and BENCH_GEN_JOBS (8) parallel jobs
# for the build and the tree generator, BENCH_DROP_CACHES the command that
# --cold runs before every timed run (default: sync, then 3 into
# /proc/sys/vm/drop_caches).  Everything written goes under
# bench/out/: trees in trees/, the tools' output in scratch/, the tables and
# hyperfine's exports in results/.
set -euo pipefail

bench=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$bench")
out=$bench/out
trees=$out/trees
results=$out/results
scratch_root=$out/scratch
build=$out/build
vemo=$build/vemo
walk=$out/walk

rounds=${BENCH_ROUNDS:-5}
runs=${BENCH_RUNS:-3}
warmup=${BENCH_WARMUP:-1}
core=${BENCH_CORE:-0}

tree_arg=100k cores_arg=both cold=0 variants=0 tools_arg=all
usage() {
  sed -n '8,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --tree) tree_arg=${2:-}; shift 2 ;;
    --cores) cores_arg=${2:-}; shift 2 ;;
    --cold) cold=1; shift ;;
    --variants) variants=1; shift ;;
    --tools) tools_arg=${2:-}; shift 2 ;;
    -h|--help) usage ;;
    *) echo "peers.sh: unknown argument $1" >&2; usage ;;
  esac
done
case $tree_arg in 100k|400k|both) ;; *) usage ;; esac
case $cores_arg in all|one|both) ;; *) usage ;; esac

log() { printf '== %s\n' "$*" >&2; }
die() { printf 'peers.sh: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs, with apt-get, the Debian packages of whichever tools are missing.
ensure_packages() {
  local missing=() entry tool package
  for entry in jdupes:jdupes rdfind:rdfind fdupes:fdupes duff:duff rmlint:rmlint \
               hyperfine:hyperfine /usr/bin/time:time taskset:util-linux cc:gcc \
               cmake:cmake python3:python3; do
    tool=${entry%%:*} package=${entry#*:}
    if ! command -v "$tool" >/dev/null 2>&1; then missing+=("$package"); fi
  done
  [ ${#missing[@]} -eq 0 ] && return
  log "installing ${missing[*]}"
  if ! as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"; then
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

build_vemo() {
  log "building vemo (Release) in $build"
  mkdir -p "$results"
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
           >"$results/peers-build.log" 2>&1 &&
         cmake --build "$build" -j"${BENCH_BUILD_JOBS:-6}" >>"$results/peers-build.log" 2>&1; }
  then
    die "vemo did not build: see $results/peers-build.log"
  fi
}

build_walk() {
  cc -O2 -o "$walk" "$bench/walk.c" || die "walk.c did not build"
}

# ensure_tree NAME COUNT SEED GIB: the tree is reused only when its marker
# records the same parameters and the same generator; GIB is the free space
# it needs.
ensure_tree() {
  local name=$1 count=$2 seed=$3 gib=$4 profile=lookalike
  local dir=$trees/$name marker=$trees/$name.complete want avail start
  want="$count $seed $profile $(sha256sum "$bench/make_tree.py" | cut -c1-16)"
  if [ -f "$marker" ] && [ "$(cat "$marker")" = "$want" ]; then
    log "reusing $dir"
    return
  fi
  rm -f "$marker"
  rm -rf "$dir"
  mkdir -p "$trees"
  avail=$(df -P -B1G "$trees" | awk 'NR == 2 { print $4 }')
  [ "$avail" -ge "$gib" ] ||
    die "$name needs about $gib GiB free under $trees, only $avail GiB are"
  log "generating $dir ($count files, profile $profile, seed $seed)"
  start=$(date +%s)
  python3 "$bench/make_tree.py" "$dir" "$count" --seed "$seed" --profile "$profile" \
    --jobs "${BENCH_GEN_JOBS:-8}" >&2
  log "generated in $(( $(date +%s) - start )) s"
  echo "$want" >"$marker"
}

tool_wanted() {
  case $1 in walk|jdupes) return 0 ;; esac
  [ "$tools_arg" = all ] && return 0
  case ",$tools_arg," in *",$1,"*) return 0 ;; esac
  return 1
}

# The commands, as parallel arrays: a name, a kind (peer or variant), the
# name of the variant's own criteria's default-sort command (or empty), a
# command run before every timed run, and the command itself.
names=() kinds=() bases=() preps=() cmds=() shown=()
add() {
  local c=$5
  names+=("$1") kinds+=("$2") bases+=("$3") preps+=("$4") cmds+=("$c")
  c=${c//"$qv"/vemo} c=${c//"$qw"/walk} c=${c//"$qt"/TREE} c=${c//"$qs"/SCRATCH}
  shown+=("$c")
}

define_commands() {
  local t=$1 s=$2 qt qs qv qw
  qt=$(printf '%q' "$t") qs=$(printf '%q' "$s") qv=$(printf '%q' "$vemo")
  qw=$(printf '%q' "$walk")
  names=() kinds=() bases=() preps=() cmds=() shown=()
  add walk peer "" true "$qw $qt"
  tool_wanted vemo-mc && add "vemo -mc" peer "" true "$qv -mc $qt"
  tool_wanted vemo && add vemo peer "" true "$qv $qt"
  add jdupes peer "" true "jdupes -r $qt"
  tool_wanted rdfind && add rdfind peer "" true "rdfind -dryrun true -outputname $qs/rdfind.txt $qt"
  # -q: without it fdupes writes a progress line per file to standard error.
  tool_wanted fdupes && add fdupes peer "" true "fdupes -r -q $qt"
  tool_wanted duff && add duff peer "" true "duff -r $qt"
  # rmlint moves an existing output file aside (a device too), so it gets a
  # fresh regular file in the scratch folder every time.
  tool_wanted rmlint && add rmlint peer "" "rm -f $qs/rmlint.txt" "rmlint -o fdupes:$qs/rmlint.txt $qt"
  if [ "$variants" -eq 1 ]; then
    local opts base
    for opts in -ms -md -mn -mcn -ma "-mc -ss" "-mc -sd" -ss -sd -od; do
      case $opts in
        "-mc -s"*) base="vemo -mc" ;;
        -s*|-o*) base=vemo ;;
        *) base="" ;;
      esac
      add "vemo $opts" variant "$base" true "$qv $opts $qt"
    done
  fi
  return 0
}

slug() { printf '%s' "$1" | tr ' ' '_'; }

# One untimed run of every command under /usr/bin/time: its peak memory, and
# its output for the group comparison.  It also warms the page cache.
measure_memory() {
  local prefix=$1 s=$2 i name status
  : >"$s/tools.tsv"
  for i in "${!names[@]}"; do
    name=${names[$i]}
    sh -c "${preps[$i]}"
    status=0
    /usr/bin/time -f %M -o "$s/$(slug "$name").rss" \
      sh -c "exec $prefix${cmds[$i]}" >"$s/$(slug "$name").out" 2>"$s/$(slug "$name").err" ||
      status=$?
    [ "$status" -eq 0 ] ||
      die "$name exited with status $status: $(head -c 400 "$s/$(slug "$name").err")"
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${kinds[$i]}" "${bases[$i]}" \
      "$(tail -1 "$s/$(slug "$name").rss")" "${shown[$i]}" >>"$s/tools.tsv"
  done
}

# Rounds of one hyperfine run over every command, the order rotated each
# round, so that a change in the machine's load spreads over all of them.
time_rounds() {
  local prefix=$1 s=$2 dest=$3 r i j n=${#names[@]} args prep
  local drop=${BENCH_DROP_CACHES:-'sync; echo 3 > /proc/sys/vm/drop_caches'}
  for r in $(seq 1 "$rounds"); do
    args=(--min-runs 1 --max-runs "$runs" --style basic --export-json "$dest/round-$r.json")
    if [ "$cold" -eq 0 ] && [ "$r" -eq 1 ] && [ "$warmup" -gt 0 ]; then
      args+=(--warmup "$warmup")
    fi
    for j in $(seq 0 $((n - 1))); do
      i=$(( (j + r - 1) % n ))
      prep=${preps[$i]}
      [ "$cold" -eq 1 ] && prep="$drop; $prep"
      args+=(--prepare "$prep" -n "${names[$i]}" "$prefix${cmds[$i]}")
    done
    log "round $r of $rounds"
    (cd "$s" && hyperfine "${args[@]}") >>"$dest/hyperfine.log" 2>&1 ||
      die "hyperfine failed: see $dest/hyperfine.log"
  done
}

# vemo -mc against jdupes, with -z (jdupes leaves out empty files unless told)
# and -H (it keeps hard links apart unless told; vemo groups them).
check_groups() {
  local t=$1 s=$2 report=$3
  log "group check on $t"
  "$vemo" -mc "$t" >"$s/check-vemo-mc.out"
  jdupes -r -z -H "$t" >"$s/check-jdupes-rzH.out"
  if ! python3 "$bench/peers.py" check "$s/check-vemo-mc.out" "$s/check-jdupes-rzH.out" \
       >"$report"; then
    cat "$report" >&2
    die "vemo -mc and jdupes -r -z -H found different groups on $t"
  fi
  {
    echo "for the record, each peer's own output in its timed form against vemo -mc:"
    local outputs=()
    tool_wanted jdupes && outputs+=("jdupes -r:blank:$s/jdupes.out")
    tool_wanted rdfind && outputs+=("rdfind:rdfind:$s/rdfind.txt")
    tool_wanted fdupes && outputs+=("fdupes -r:blank:$s/fdupes.out")
    tool_wanted duff && outputs+=("duff -r:duff:$s/duff.out")
    tool_wanted rmlint && outputs+=("rmlint:blank:$s/rmlint.txt")
    python3 "$bench/peers.py" agree "$s/check-vemo-mc.out" "${outputs[@]}" | sed 's/^/  /'
  } >>"$report"
  cat "$report" >&2
}

cpu_model() {
  local model hypervisor
  model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
  [ -n "$model" ] || model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  hypervisor=$(lscpu 2>/dev/null | sed -n 's/^Hypervisor vendor: *//p' | head -1)
  printf '%s%s' "${model:-unknown CPU}" "${hypervisor:+ ($hypervisor guest)}"
}

# The last commit of vemo's own sources (everything outside bench/).
vemo_commit() {
  local c
  c=$(git -C "$root" log -1 --format=%h -- . ':!bench' 2>/dev/null || true)
  [ -n "$c" ] || c=unknown
  if [ -n "$(git -C "$root" status --porcelain -- . ':!bench' 2>/dev/null)" ]; then
    c="$c with uncommitted changes"
  fi
  printf '%s' "$c"
}

tree_size() {
  local bytes
  bytes=$(du -s -B1 --apparent-size "$1" | cut -f1)
  awk -v b="$bytes" 'BEGIN { printf "%.2f GB", b / 1e9 }'
}

# bench_tree NAME COUNT SEED GIB
bench_tree() {
  local name=$1 count=$2 seed=$3 gib=$4
  ensure_tree "$name" "$count" "$seed" "$gib"
  local t s mode prefix label dest checked=0 start count_seen size
  t=$(cd "$trees/$name" && pwd -P)
  s=$scratch_root/$name
  rm -rf "$s"
  mkdir -p "$s"
  cd "$s"
  size=$(tree_size "$t")
  define_commands "$t" "$s"
  local modes=()
  case $cores_arg in all) modes=(all) ;; one) modes=(one) ;; both) modes=(all one) ;; esac
  for mode in "${modes[@]}"; do
    if [ "$mode" = all ]; then
      prefix="" label="all cores"
    else
      prefix="taskset -c $core " label="one core (taskset -c $core)"
    fi
    local tag=$name-$mode
    [ "$cold" -eq 1 ] && tag=$tag-cold
    dest=$results/peers-$tag
    rm -rf "$dest"
    mkdir -p "$dest"
    start=$(date +%s)
    local load_before
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    log "$name, $label: peak memory and output of each command"
    measure_memory "$prefix" "$s"
    count_seen=$(cat "$s/walk.out")
    [ "$count_seen" -eq "$count" ] || die "walk counted $count_seen files in $t, not $count"
    if [ "$checked" -eq 0 ]; then
      check_groups "$t" "$s" "$results/peers-$name-groups.txt"
      checked=1
    fi
    log "$name, $label: timing"
    time_rounds "$prefix" "$s" "$dest"
    cp "$s/tools.tsv" "$dest/tools.tsv"
    {
      echo "tree=$name"
      echo "files=$count"
      echo "tree_size=$size"
      echo "mode_label=$label"
      if [ "$cold" -eq 1 ]; then
        echo "cache_label=cold page cache (dropped before every timed run)"
      else
        echo "cache_label=warm page cache ($warmup warmup run(s) per command before the first round, after one untimed run for the peak memory)"
      fi
      echo "cpu=$(cpu_model)"
      echo "kernel=$(uname -sr)"
      echo "cpus=$(getconf _NPROCESSORS_ONLN)"
      echo "nproc=$(nproc)"
      echo "date=$(date -u '+%Y-%m-%d %H:%M')"
      echo "commit=$(vemo_commit)"
      echo "load_before=$load_before"
      echo "load_after=$(cut -d' ' -f1-3 /proc/loadavg)"
      echo "rounds=$rounds"
      echo "runs=$runs"
    } >"$dest/meta.txt"
    python3 "$bench/peers.py" table "$dest/meta.txt" "$dest/tools.tsv" "$dest"/round-*.json \
      >"$results/peers-$tag.md"
    log "$name, $label: $(( $(date +%s) - start )) s"
    echo
    cat "$results/peers-$tag.md"
    echo
  done
}

record_versions() {
  {
    echo "vemo $(vemo_commit), built Release"
    jdupes -v 2>&1 | head -1
    rdfind -v 2>&1 | head -1
    fdupes --version 2>&1 | head -1
    echo "duff $(dpkg-query -W -f '${Version}' duff 2>/dev/null || echo '?') (Debian package)"
    echo "rmlint $(rmlint --version 2>&1 | head -1 | sed 's/\x1b\[[0-9;]*m//g')"
    hyperfine --version
    cc --version | head -1
  } >"$results/peers-versions.txt"
}

main() {
  if [ "$cold" -eq 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      die "--cold drops the page cache through /proc/sys/vm/drop_caches, which needs root; run it as root or leave out --cold"
    fi
    [ -w /proc/sys/vm/drop_caches ] ||
      die "--cold: /proc/sys/vm/drop_caches is not writable here (a container?)"
  fi
  local begin
  begin=$(date +%s)
  mkdir -p "$results"
  ensure_packages
  build_vemo
  build_walk
  record_versions
  if [ "$tree_arg" != 400k ]; then bench_tree la100k 100000 1 4; fi
  if [ "$tree_arg" != 100k ]; then bench_tree la400k 400000 2 12; fi
  log "versions: $(tr '\n' ';' <"$results/peers-versions.txt")"
  log "whole run: $(( $(date +%s) - begin )) s; tables in $results/peers-*.md"
}

main
