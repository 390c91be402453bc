#!/bin/sh
# Writes the small tree that the README's examples run on, into DIR (made
# fresh). Times are set in UTC, so run the examples with TZ=UTC to see the
# dates printed there.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# put FILE WHEN TEXT: writes FILE (parents made) and sets its mtime.
put() {
  mkdir -p "$(dirname "$1")"
  printf '%s\n' "$3" > "$1"
  TZ=UTC touch -d "$2" "$1"
}

put docs/README.TXT      '2024-03-01 09:30:00' 'Read me first.'
put old/README.TXT       '2024-03-01 09:30:00' 'Read me first.'
put backup/README.TXT    '2024-03-01 09:30:00' 'Read me first.'
put docs/notes.txt       '2024-05-02 18:00:00' 'buy milk'
put old/notes.txt        '2023-11-20 08:15:00' 'buy eggs'
put photos/beach.jpg     '2023-07-14 16:42:10' 'a day at the beach, 2023'
put backup/beach-copy.jpg '2024-01-05 12:00:00' 'a day at the beach, 2023'
put .cache/README.TXT    '2024-03-01 09:30:00' 'Read me first.'
ln -s ../old/notes.txt docs/latest-notes
