#!/usr/bin/env bash
# Times vemo against the duplicate finders packaged by Debian (jdupes, rdfind,
# fdupes, duff, rmlint) and plain C walks+lstat (one thread, and as many as
# the process may run on) on synthetic trees of real data, checks that vemo
# -mc finds the same groups as jdupes, and prints one table per tree and core
# mode: medians, ratios to jdupes and to the walks, and peak memory per file.
#
#   bench/peers.sh [--tree LIST] [--cores all|one|both] [--cold]
#                  [--variants] [--tools LIST] [--share] [--wine]
#
#   --tree      comma-separated trees out of 100k, 400k, 400k-small, 2m,
#               hardlink, largeclass, or both (100k,400k); default 100k
#   --cores     all cores, one core (taskset -c $BENCH_CORE), or both (default)
#   --cold      drop the page cache before every timed run (root only)
#   --variants  also time vemo's other criteria and sort orders
#   --tools     comma-separated peers to run, out of
#               vemo-mc,vemo,jdupes,rdfind,fdupes,duff,rmlint (default all;
#               the walks and jdupes always run, as the table's yardsticks)
#   --share     instead: the 100k tree over sshfs from an sshd of its own
#   --wine      instead: vemo.exe -mc and a Win32 read floor under wine
#
# Environment: BENCH_ROUNDS (default 5) rounds of every command in turn,
# BENCH_RUNS (3) the most timed runs of a command in one round (hyperfine
# runs it as often as fits in about 3 s, at least once), BENCH_WARMUP (1) warmup
# runs per command before the first round, BENCH_CORE (0) the core for the
# one-core mode, BENCH_UNTIMED a comma-separated list of commands (e.g.
# jdupes, on the 2m tree) that get only their untimed run, whose wall time
# stands in for their median, BENCH_BUILD_JOBS (6) and BENCH_GEN_JOBS (8) parallel jobs
# for the build and the tree generator (keep it at 6 or less on a shared
# machine), BENCH_DROP_CACHES the command that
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
pwalk=$out/pwalk

rounds=${BENCH_ROUNDS:-5}
runs=${BENCH_RUNS:-3}
warmup=${BENCH_WARMUP:-1}
core=${BENCH_CORE:-0}

tree_arg=100k cores_arg=both cold=0 variants=0 tools_arg=all share=0 wine=0
usage() {
  sed -n '8,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --tree) tree_arg=${2:-}; shift 2 ;;
    --cores) cores_arg=${2:-}; shift 2 ;;
    --cold) cold=1; shift ;;
    --variants) variants=1; shift ;;
    --tools) tools_arg=${2:-}; shift 2 ;;
    --share) share=1; shift ;;
    --wine) wine=1; shift ;;
    -h|--help) usage ;;
    *) echo "peers.sh: unknown argument $1" >&2; usage ;;
  esac
done
[ "$tree_arg" = both ] && tree_arg=100k,400k
for t in ${tree_arg//,/ }; do
  case $t in 100k|400k|400k-small|2m|hardlink|largeclass) ;; *) usage ;; esac
done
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
  cc -O2 -pthread -o "$pwalk" "$bench/pwalk.c" || die "pwalk.c did not build"
}

# ensure_tree NAME COUNT SEED GIB PROFILE: the tree is reused only when its
# marker records the same parameters and the profile's generator tag; GIB is
# the free space it needs.
ensure_tree() {
  local name=$1 count=$2 seed=$3 gib=$4 profile=$5
  local dir=$trees/$name marker=$trees/$name.complete want avail start
  want="$count $seed $profile $(python3 "$bench/make_tree.py" --generator-tag "$profile")"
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
  case $1 in walk|pwalk|jdupes) return 0 ;; esac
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
  c=${c//"$qv"/vemo} c=${c//"$qp"/pwalk} c=${c//"$qw"/walk} c=${c//"$qt"/TREE}
  c=${c//"$qs"/SCRATCH}
  shown+=("$c")
}

define_commands() {
  local t=$1 s=$2 jdupes_opts=${3:-} qt qs qv qw qp
  qt=$(printf '%q' "$t") qs=$(printf '%q' "$s") qv=$(printf '%q' "$vemo")
  qw=$(printf '%q' "$walk") qp=$(printf '%q' "$pwalk")
  names=() kinds=() bases=() preps=() cmds=() shown=()
  add walk peer "" true "$qw $qt"
  # As many threads as the CPUs it may run on: one under taskset -c N.
  add pwalk peer "" true "$qp $qt"
  tool_wanted vemo-mc && add "vemo -mc" peer "" true "$qv -mc $qt"
  tool_wanted vemo && add vemo peer "" true "$qv $qt"
  add jdupes peer "" true "jdupes -r$jdupes_opts $qt"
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
    /usr/bin/time -f '%M %e' -o "$s/$(slug "$name").rss" \
      sh -c "exec $prefix${cmds[$i]}" >"$s/$(slug "$name").out" 2>"$s/$(slug "$name").err" ||
      status=$?
    [ "$status" -eq 0 ] ||
      die "$name exited with status $status: $(head -c 400 "$s/$(slug "$name").err")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "${kinds[$i]}" "${bases[$i]}" \
      "$(tail -1 "$s/$(slug "$name").rss" | cut -d' ' -f1)" "${shown[$i]}" \
      "$(tail -1 "$s/$(slug "$name").rss" | cut -d' ' -f2)" >>"$s/tools.tsv"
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
      case ",${BENCH_UNTIMED:-}," in *",${names[$i]},"*) continue ;; esac
      prep=${preps[$i]}
      [ "$cold" -eq 1 ] && prep="$drop; $prep"
      args+=(--prepare "$prep" -n "${names[$i]}" "$prefix${cmds[$i]}")
    done
    log "round $r of $rounds"
    local load_start
    load_start=$(cut -d' ' -f1 /proc/loadavg)
    (cd "$s" && hyperfine "${args[@]}") >>"$dest/hyperfine.log" 2>&1 ||
      die "hyperfine failed: see $dest/hyperfine.log"
    printf '%s\t%s\t%s\n' "$r" "$load_start" "$(cut -d' ' -f1 /proc/loadavg)" >>"$dest/load.tsv"
  done
}

# vemo -mc against jdupes, with -z (jdupes leaves out empty files unless told)
# and -H (it keeps hard links apart unless told; vemo groups them).
check_groups() {
  local t=$1 s=$2 report=$3
  log "group check on $t"
  "$vemo" -mc "$t" >"$s/check-vemo-mc.out" ||
    die "vemo -mc $t exited with status $?"
  # Timed as checked (over the share, where a run takes minutes): its
  # untimed run's output is the check's.
  if [ "$jdupes_timed_opts" = " -H -z" ]; then
    cp "$s/jdupes.out" "$s/check-jdupes-rzH.out"
  else
    jdupes -r -z -H "$t" >"$s/check-jdupes-rzH.out"
  fi
  if ! python3 "$bench/peers.py" check "$s/check-vemo-mc.out" "$s/check-jdupes-rzH.out" \
       >"$report"; then
    cat "$report" >&2
    # Over a share the difference is itself the finding: noted, timed on.
    [ "${check_fatal:-1}" -eq 0 ] ||
      die "vemo -mc and jdupes -r -z -H found different groups on $t"
    cp "$report" "$s/groups-differ.txt"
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

# The commit checked out (git rev-parse --short HEAD), the last commit of
# vemo's own sources (everything outside bench/), and whether the sources
# have uncommitted changes.
vemo_commit() {
  local head c state=clean
  head=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  c=$(git -C "$root" log -1 --format=%h -- . ':!bench' 2>/dev/null || true)
  [ -n "$c" ] || c=unknown
  if [ -n "$(git -C "$root" status --porcelain -- . ':!bench' 2>/dev/null)" ]; then
    state="dirty: uncommitted changes to the sources"
  fi
  printf 'HEAD %s (sources last changed in %s, %s)' "$head" "$c" "$state"
}

tree_size() {
  local bytes
  bytes=$(du -s -B1 --apparent-size "$1" | cut -f1)
  awk -v b="$bytes" 'BEGIN { printf "%.2f GB", b / 1e9 }'
}

# The bytes vemo -mc reads (the rchar of its /proc/PID/io, less that of a
# run on an empty directory: the loader's and the program's own start) and
# the bytes a comparison of the tree needs (peers.py needed).
measure_bytes() {
  local t=$1 s=$2 report=$3 empty base all one needed
  log "bytes read and needed on $t"
  empty=$s/empty-dir
  mkdir -p "$empty"
  python3 "$bench/peers.py" rchar "$s/io-empty" "$vemo" -mc "$empty" || die "vemo -mc on an empty directory failed"
  python3 "$bench/peers.py" rchar "$s/io-all" "$vemo" -mc "$t" || die "vemo -mc $t failed"
  python3 "$bench/peers.py" rchar "$s/io-one" taskset -c "$core" "$vemo" -mc "$t" ||
    die "vemo -mc $t on one core failed"
  base=$(awk '$1 == "rchar:" { print $2 }' "$s/io-empty")
  all=$(awk -v b="$base" '$1 == "rchar:" { printf "%.0f", $2 - b }' "$s/io-all")
  one=$(awk -v b="$base" '$1 == "rchar:" { printf "%.0f", $2 - b }' "$s/io-one")
  needed=$(python3 "$bench/peers.py" needed "$t")
  awk -v all="$all" -v one="$one" -v base="$base" -v needed="$needed" 'BEGIN {
    split(needed, n, " ")
    printf "bytes vemo -mc read (rchar less %d of a run on an empty directory): all cores %.0f, one core %.0f\n", base, all, one
    printf "bytes needed: %.0f (%.0f whole, in %d files sharing size and first 4 KiB with another file, + %.0f first blocks of files sharing their size only)\n", n[3], n[1], n[4], n[2]
    printf "read / needed: all cores %.3f, one core %.3f; read / whole part: %.3f, %.3f\n", all / n[3], one / n[3], all / n[1], one / n[1]
  }' | tee "$report" >&2
}

# bench_dir NAME DIR COUNT MODES JDUPES_OPTS BYTES: the steps of one tree in
# each core mode of MODES; jdupes gets JDUPES_OPTS after -r; BYTES=1 also
# measures the bytes read against the bytes needed.
bench_dir() {
  local name=$1 t=$2 count=$3 modes_arg=$4 jdupes_opts=$5 bytes=$6
  local s mode prefix label dest checked=0 start count_seen size
  s=$scratch_root/$name
  rm -rf "$s"
  mkdir -p "$s"
  cd "$s"
  size=$(tree_size "$t")
  jdupes_timed_opts=$jdupes_opts
  define_commands "$t" "$s" "$jdupes_opts"
  local modes=()
  case $modes_arg in all) modes=(all) ;; one) modes=(one) ;; both) modes=(all one) ;; esac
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
    [ "$(cat "$s/pwalk.out")" -eq "$count" ] || die "pwalk counted $(cat "$s/pwalk.out") files in $t, not $count"
    # BENCH_SKIP_CHECK=1: jdupes -z on sa2m takes more than ten minutes; its
    # groups can be checked afterwards with peers.py agree on the outputs kept.
    if [ "$checked" -eq 0 ] && [ "${BENCH_SKIP_CHECK:-0}" -eq 1 ]; then
      checked=1
    fi
    if [ "$checked" -eq 0 ]; then
      check_groups "$t" "$s" "$results/peers-$name-groups.txt"
      [ "$bytes" -eq 1 ] && measure_bytes "$t" "$s" "$results/peers-$name-bytes.txt"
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
    if [ -f "$s/groups-differ.txt" ]; then
      { echo; echo "The group check failed here:"; echo; sed 's/^/    /' "$s/groups-differ.txt" | cut -c1-300; } \
        >>"$results/peers-$tag.md"
    fi
    if [ "$bytes" -eq 1 ] && [ -f "$results/peers-$name-bytes.txt" ]; then
      { echo; sed 's/^/    /' "$results/peers-$name-bytes.txt"; } >>"$results/peers-$tag.md"
    fi
    log "$name, $label: $(( $(date +%s) - start )) s"
    echo
    cat "$results/peers-$tag.md"
    echo
  done
}

# bench_tree NAME COUNT SEED GIB PROFILE BYTES
bench_tree() {
  local name=$1 count=$2 seed=$3 gib=$4 profile=$5 bytes=$6
  ensure_tree "$name" "$count" "$seed" "$gib" "$profile"
  bench_dir "$name" "$(cd "$trees/$name" && pwd -P)" "$count" "$cores_arg" "" "$bytes"
}

# --share: the 100k tree served by an sshd of the script's own on 127.0.0.1
# (its own config, host key and user key, all under bench/out/share) and
# mounted with sshfs; the machine's ssh configuration is left alone.
share_dir=$out/share
share_stop() {
  if mountpoint -q "$share_dir/mnt" 2>/dev/null; then
    fusermount3 -u "$share_dir/mnt" 2>/dev/null || fusermount -u "$share_dir/mnt" 2>/dev/null ||
      umount "$share_dir/mnt" || true
  fi
  if [ -f "$share_dir/sshd.pid" ]; then
    kill "$(cat "$share_dir/sshd.pid")" 2>/dev/null || true
    rm -f "$share_dir/sshd.pid"
  fi
}

share_start() {
  local tree=$1 port user
  if ! command -v sshfs >/dev/null || [ ! -x /usr/sbin/sshd ]; then
    log "installing openssh-server sshfs"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      openssh-server sshfs || {
      as_root apt-get update
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        openssh-server sshfs
    }
  fi
  [ -c /dev/fuse ] || die "--share: no /dev/fuse here, so sshfs cannot mount"
  mkdir -p "$share_dir/mnt"
  rm -f "$share_dir/host_key" "$share_dir/host_key.pub" "$share_dir/user_key" "$share_dir/user_key.pub" \
    "$share_dir/known_hosts"
  ssh-keygen -q -t ed25519 -N '' -f "$share_dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$share_dir/user_key"
  cp "$share_dir/user_key.pub" "$share_dir/authorized_keys"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  user=$(id -un)
  printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $share_dir/host_key" \
    "PidFile $share_dir/sshd.pid" "AuthorizedKeysFile $share_dir/authorized_keys" "AllowUsers $user" \
    "PermitRootLogin prohibit-password" "PasswordAuthentication no" \
    "KbdInteractiveAuthentication no" "UsePAM no" "StrictModes no" \
    "Subsystem sftp internal-sftp" "LogLevel ERROR" >"$share_dir/sshd_config"
  # sshd insists on its privilege separation directory.
  [ -d /run/sshd ] || as_root mkdir -p /run/sshd
  trap share_stop EXIT
  /usr/sbin/sshd -f "$share_dir/sshd_config" -E "$share_dir/sshd.log" ||
    die "--share: sshd did not start: $(cat "$share_dir/sshd.log")"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$share_dir/host_key.pub")" >"$share_dir/known_hosts"
  sshfs -F /dev/null -o ro,port="$port",IdentityFile="$share_dir/user_key",IdentitiesOnly=yes \
    -o UserKnownHostsFile="$share_dir/known_hosts",StrictHostKeyChecking=yes,BatchMode=yes \
    "$user@127.0.0.1:$tree" "$share_dir/mnt" 2>"$share_dir/sshfs.err" ||
    die "--share: sshfs did not mount: $(cat "$share_dir/sshfs.err")"
  log "sshd on 127.0.0.1:$port, $tree mounted on $share_dir/mnt"
}

run_share() {
  ensure_tree la100k 100000 1 4 lookalike
  share_start "$(cd "$trees/la100k" && pwd -P)"
  rounds=${BENCH_SHARE_ROUNDS:-3} runs=1 warmup=0
  tools_arg=vemo-mc,vemo
  # jdupes takes minutes a run over the share: its untimed run stands in.
  BENCH_UNTIMED=${BENCH_UNTIMED-jdupes}
  check_fatal=0
  bench_dir la100k-sshfs "$share_dir/mnt" 100000 all " -H -z" 0
  share_stop
  trap - EXIT
}

# --wine: vemo.exe -mc and the Win32 read floor under wine on the 100k
# tree, each alone (all processors, and one: WINE_CPU_TOPOLOGY and taskset),
# with the CPU time of the process and of the prefix's wineserver.
wine_prefix=$out/wineprefix
wine_build=$out/build-win
wine_floor=$out/win32_read_floor.exe

wineserver_pid() {
  # The server's working directory is named after the prefix's device and
  # inode (/tmp/.wine-UID/server-DEV-INO, or another base directory).
  local dir p
  dir=/server-$(stat -c '%D' "$wine_prefix")-$(printf '%x' "$(stat -c '%i' "$wine_prefix")")
  for p in /proc/[0-9]*; do
    if [[ "$(readlink "$p/cwd" 2>/dev/null)" == *"$dir" ]] &&
       [[ "$(basename "$(readlink "$p/exe" 2>/dev/null)")" == wineserver* ]]; then
      basename "$p"
      return
    fi
  done
}

# CPU seconds (user+system) a process has used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}

run_wine() {
  if ! command -v x86_64-w64-mingw32-gcc-posix >/dev/null || ! command -v wine >/dev/null; then
    die "--wine needs mingw-w64 and wine (see .ci/install_missing)"
  fi
  ensure_tree la100k 100000 1 4 lookalike
  local t win s dest threads=${BENCH_WINE_THREADS:-$(nproc)} r i j n ws before after load_start
  t=$(cd "$trees/la100k" && pwd -P)
  win="Z:${t//\//\\}"
  log "building vemo.exe (Release, mingw-w64) in $wine_build"
  { cmake -S "$root" -B "$wine_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$wine_build" -j"${BENCH_BUILD_JOBS:-6}"; } >"$results/wine-build.log" 2>&1 ||
    die "vemo.exe did not build: see $results/wine-build.log"
  x86_64-w64-mingw32-gcc-posix -O2 -municode -static -o "$wine_floor" "$bench/win32_read_floor.c" ||
    die "win32_read_floor.c did not build"
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  if [ ! -f "$wine_prefix/system.reg" ]; then
    log "making a wine prefix in $wine_prefix"
    wineboot -i >"$results/wine-boot.log" 2>&1 || die "wineboot failed: see $results/wine-boot.log"
  fi
  # One persistent server for all the runs, stopped on exit (-p fails when
  # the prefix has a server already, which is as good).
  wineserver -p || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wine cmd /c exit >/dev/null 2>&1 || true
  ws=$(wineserver_pid)
  [ -n "$ws" ] || die "--wine: cannot find the prefix's wineserver"
  s=$scratch_root/wine dest=$results/peers-wine
  rm -rf "$s" "$dest"
  mkdir -p "$s" "$dest"
  local names=("vemo.exe -mc" "floor, $threads threads" "vemo.exe -mc, one core"
               "floor, one thread" "vemo -mc (Linux)")
  local cmds=(
    "wine $wine_build/vemo.exe -mc '$win'"
    "wine $wine_floor -j $threads '$win'"
    "env WINE_CPU_TOPOLOGY=1:$core taskset -c $core wine $wine_build/vemo.exe -mc '$win'"
    "env WINE_CPU_TOPOLOGY=1:$core taskset -c $core wine $wine_floor -j 1 '$win'"
    "$vemo -mc $t")
  n=${#names[@]}
  log "wine: untimed run of each"
  for i in "${!names[@]}"; do
    sh -c "${cmds[$i]}" >"$s/out-$i.txt" 2>"$s/err-$i.txt" ||
      die "${names[$i]} failed: $(head -c 400 "$s/err-$i.txt")"
  done
  cmp -s "$s/out-0.txt" "$s/out-2.txt" || die "vemo.exe -mc printed differently on one core"
  rounds=${BENCH_WINE_ROUNDS:-$rounds}
  : >"$dest/runs.tsv"
  for r in $(seq 1 "$rounds"); do
    load_start=$(cut -d' ' -f1 /proc/loadavg)
    log "wine: round $r of $rounds"
    for j in $(seq 0 $((n - 1))); do
      i=$(( (j + r - 1) % n ))
      before=$(cpu_seconds "$ws")
      /usr/bin/time -f '%e %U %S' -o "$s/time" sh -c "${cmds[$i]}" >/dev/null 2>"$s/err" ||
        die "${names[$i]} failed: $(head -c 400 "$s/err")"
      after=$(cpu_seconds "$ws")
      printf '%s\t%s\t%s\t%s\n' "$r" "${names[$i]}" "$(tail -1 "$s/time")" \
        "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')" >>"$dest/runs.tsv"
    done
    printf '%s\t%s\t%s\n' "$r" "$load_start" "$(cut -d' ' -f1 /proc/loadavg)" >>"$dest/load.tsv"
  done
  {
    echo "### la100k under wine ($(wine --version)), $(date -u '+%Y-%m-%d %H:%M') UTC, vemo $(vemo_commit)"
    echo
    echo "$(cpu_model); $(nproc) CPUs; $rounds round(s), one run of each command a round, order rotated; medians."
    echo "1-min load average at the start and end of each round: $(awk -F'\t' '{ printf "%s%s→%s", NR > 1 ? ", " : "", $2, $3 }' "$dest/load.tsv")."
    echo "The floor: $(tr -d '\r' <"$s/out-1.txt")."
    echo
    python3 "$bench/peers.py" wine "$dest/runs.tsv"
  } >"$results/peers-wine.md"
  cat "$results/peers-wine.md"
  wineserver -k 2>/dev/null || true
  trap - EXIT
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
  if [ "$share" -eq 1 ]; then
    run_share
  elif [ "$wine" -eq 1 ]; then
    run_wine
  else
    local t
    for t in ${tree_arg//,/ }; do
      case $t in
        100k) bench_tree la100k 100000 1 4 lookalike 1 ;;
        400k) bench_tree la400k 400000 2 12 lookalike 0 ;;
        # The lookalike profile at 2,000,000 files would take about 40 GB:
        # the same tree with files of at most 16 KiB, and its 400k sibling
        # for the time per file.
        400k-small) bench_tree sa400k 400000 2 4 smallalike 0 ;;
        2m) bench_tree sa2m 2000000 5 16 smallalike 0 ;;
        hardlink) bench_tree hl50k 50000 3 2 hardlink 1 ;;
        largeclass) bench_tree lc40k 40000 4 4 largeclass 1 ;;
      esac
    done
  fi
  log "versions: $(tr '\n' ';' <"$results/peers-versions.txt")"
  log "whole run: $(( $(date +%s) - begin )) s; tables in $results/peers-*.md"
}

main
