#!/bin/sh
# Bytes a vemo run reads from files, as the read system calls it makes
# return them (directory listings are not reads), and the calls made.
#   bench/bytes_read.sh VEMO ARGS...
set -eu
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -f -qq -e trace=read,pread64 -e signal=none -o "$trace" "$@" >/dev/null
awk '/= [0-9]+$/ { bytes += $NF; calls++ } END { printf "%.0f bytes in %d reads\n", bytes, calls }' "$trace"
