#!/bin/sh
# The wine session the Windows tests run in, as CTest's "wine" fixture.
#   session.sh start DIR KEEPER_EXE  a fresh private prefix DIR/prefix, drive
#                                    D: mapped to DIR/drive-d and shared as
#                                    \\vemo-server\spare, and one wine
#                                    process (KEEPER_EXE) kept alive
#   session.sh stop DIR              ends every process of the session
# The environment names the prefix (WINEPREFIX), wine's home (HOME, made
# here) and WINEDEBUG=-all. A wine that cannot start fails the fixture, and
# with it every Windows test.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 start DIR KEEPER_EXE | stop DIR" >&2; exit 2; }
command=$1 dir=$2
: "${WINEPREFIX:?}" "${HOME:?}"

fail() {
  echo "wine session: $*" >&2
  wineserver -k 2>/dev/null || true
  exit 1
}

start() {
  keeper=$1
  # A session that a stopped run left behind goes first.
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$dir/drive-d" "$dir/ready"
  mkdir -p "$WINEPREFIX" "$dir/drive-d" "$HOME"
  # wineboot reports progress and harmless complaints (no display) even
  # when it succeeds.
  wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed: wine cannot start"
  [ -d "$WINEPREFIX/dosdevices" ] || fail "wineboot made no dosdevices in $WINEPREFIX"
  ln -s "$dir/drive-d" "$WINEPREFIX/dosdevices/d:"
  # Wine reaches \\server\share through dosdevices/unc/server/share.
  mkdir -p "$WINEPREFIX/dosdevices/unc/vemo-server"
  ln -s "$dir/drive-d" "$WINEPREFIX/dosdevices/unc/vemo-server/spare"
  # Away from CTest's pipes, so that no test waits for wine's background
  # processes; its own session, so that nothing but wineserver -k ends it.
  setsid wine "$keeper" "Z:$dir/ready" </dev/null >/dev/null 2>&1 &
  pid=$!
  tries=0
  while [ ! -e "$dir/ready" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the keeper process ended: wine cannot run programs"
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || fail "the keeper process was not ready after 60 s"
    sleep 0.1
  done
}

case $command in
start) start "$3" ;;
stop)
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  ;;
*) echo "$0: unknown command $command" >&2; exit 2 ;;
esac
