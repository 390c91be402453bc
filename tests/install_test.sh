#!/bin/sh
# What a user gets from a built tree: `cmake --install` and the Debian
# package from `cpack -G DEB`. Checks the installed and the unpacked binary
# on a fixture tree, renders the manual page and fails on any groff warning,
# and reads the package's fields and contents.
# Usage: tests/install_test.sh BUILD_DIR (a configured and built tree)
set -euf  # no globbing: option names such as -? stay as they are
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)  # vemo prints physical paths
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_file NAME EXPECTED ACTUAL: the two files hold the same bytes.
expect_file() {
  cmp -s "$2" "$3" && return 0
  fail "$1"
  diff -u "$2" "$3" >&2 || true
}

# expect_run NAME STATUS OUT_FILE COMMAND...: COMMAND ends with STATUS,
# prints exactly OUT_FILE's bytes and nothing on standard error.
expect_run() {
  name=$1 status=$2 out=$3
  shift 3
  set +e
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  set -e
  [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status"
  if [ -s "$work/err" ]; then fail "$name: wrote to standard error: $(cat "$work/err")"; fi
  expect_file "$name: standard output" "$out" "$work/out"
}

# expect_quiet_render NAME COMMAND...: the page renders with status 0 and
# not one warning, and names the program in its NAME section.
expect_quiet_render() {
  name=$1
  shift
  if ! "$@" >"$work/page.txt" 2>"$work/warnings"; then
    fail "$name: render failed"
  fi
  if [ -s "$work/warnings" ]; then fail "$name: warnings: $(cat "$work/warnings")"; fi
  grep -q 'vemo - find duplicate files' "$work/page.txt" || fail "$name: no NAME line"
}

# check_binary LABEL VEMO: the binary answers as the built one does for the
# texts, and lists the fixture tree exactly, its dates in the time zone of TZ.
check_binary() {
  label=$1 vemo=$2
  [ -x "$vemo" ] || { fail "$label: $vemo is not executable"; return; }
  expect_run "$label --version" 0 "$work/version" "$vemo" --version
  expect_run "$label --help" 0 "$work/documentation" "$vemo" --help
  expect_run "$label -?" 0 "$work/documentation" "$vemo" "-?"
  expect_run "$label without arguments" 255 "$work/usage" "$vemo"
  tree=$work/tree
  cat >"$work/expected" <<EOF
file README.TXT found in directories:
	$tree/backup
	$tree/docs
	$tree/old

EOF
  expect_run "$label default run" 0 "$work/expected" env TZ=UTC0 "$vemo" "$tree"
  cat >"$work/expected" <<EOF
- 124/03/01 09:30:00       15 $tree/backup/README.TXT
- 124/03/01 09:30:00       15 $tree/docs/README.TXT
- 124/03/01 09:30:00       15 $tree/old/README.TXT

EOF
  expect_run "$label -l in UTC" 0 "$work/expected" env TZ=UTC0 "$vemo" -l "$tree"
  sed 's/ 09:30:00 / 18:30:00 /' "$work/expected" >"$work/expected-east"
  expect_run "$label -l nine hours east" 0 "$work/expected-east" env TZ=JST-9 "$vemo" -l "$tree"
  cat >"$work/expected" <<EOF
files with matching contents (size = 25) found:
	$tree/photos/beach.jpg
	$tree/backup/beach-copy.jpg

EOF
  expect_run "$label -mc -od" 0 "$work/expected" "$vemo" -mc -od "$tree/photos" "$tree/backup"
}

"$src/doc/demo_tree.sh" "$work/tree"
# What the built binary prints, for the installed and unpacked ones to match.
"$build/vemo" "-?" >"$work/documentation" || true
"$build/vemo" >"$work/usage" || true
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" 2>/dev/null) || true
[ -n "$version" ] || fail "no package version in $build/CPackConfig.cmake"
# The version line is the usage text's second line, whose number must be
# the package's.
head -n 2 "$work/usage" >"$work/version"
sed -n 2p "$work/version" | grep -q "^Version $version, " ||
  fail "usage text does not print version $version: $(sed -n 2p "$work/version")"
grep -q "^\.TH VEMO 1 [^ ]* \"vemo $version\" " "$src/doc/vemo.1" ||
  fail "doc/vemo.1 does not name version $version in .TH"

# The page itself, as groff and man render it.
expect_quiet_render "groff -ww" groff -ww -man -Tutf8 "$src/doc/vemo.1"
expect_quiet_render "man --warnings" env MANWIDTH=80 man --warnings=w -l "$src/doc/vemo.1"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS MATCHING SORTING 'INTERACTIVE DELETE' \
  'FILES NEVER LISTED' 'FILES NEVER DELETED' 'EXIT STATUS' ENVIRONMENT EXAMPLES 'SEE ALSO'; do
  grep -q "^$section\$" "$work/page.txt" || fail "manual page has no section $section"
done
# Every option entry of the built-in documentation (-oa|d stands for -oa
# and -od) has an entry of its own in the page, and so do the long options.
options=$(sed -n 's/^        \(-[^ ]*\) .*/\1/p' "$work/documentation" |
  awk '{ n = split(substr($0, 3), alt, "|"); if (n == 0) print; for (i = 1; i <= n; i++) print substr($0, 1, 2) alt[i] }')
[ -n "$options" ] || fail "found no option entries in the documentation"
groff -man -Tutf8 -P-cbou "$src/doc/vemo.1" 2>/dev/null | sed -n '/^OPTIONS$/,/^[A-Z]/p' >"$work/options"
for option in $options --help --version; do
  grep -q -e "^       $option\( \|\$\)" "$work/options" || fail "manual page has no entry for $option"
done

# cmake --install
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"
check_binary installed "$work/prefix/bin/vemo"
expect_file "installed manual page" "$src/doc/vemo.1" "$work/prefix/share/man/man1/vemo.1"

# cpack -G DEB, then the package unpacked into a root of its own.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  fail "cpack: $(cat "$work/cpack.log")"
fi
deb=$work/package/vemo_${version}_$(dpkg --print-architecture).deb
if [ -f "$deb" ]; then
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = vemo ] || fail "Package is '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
  field Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || fail "Maintainer '$(field Maintainer)'"
  field Description | head -n 1 | grep -qx 'find duplicate files across directories and disks' ||
    fail "Description summary '$(field Description | head -n 1)'"
  [ "$(field Description | wc -l)" -gt 1 ] || fail "Description has no long text"
  # Computed by dpkg-shlibdeps from the binary: it is C++, so libstdc++ too.
  for library in libc6 libstdc++6; do
    field Depends | grep -q "\(^\|, \)$library (>= [^)]*)" ||
      fail "Depends '$(field Depends)' lacks $library"
  done
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort >"$work/contents"
  cat >"$work/expected" <<'EOF'
-rw-r--r-- root/root ./usr/share/doc/vemo/copyright
-rw-r--r-- root/root ./usr/share/man/man1/vemo.1.gz
-rwxr-xr-x root/root ./usr/bin/vemo
EOF
  expect_file "package contents" "$work/expected" "$work/contents"
  dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' >"$work/odd-dirs"
  if [ -s "$work/odd-dirs" ]; then fail "directories not rwxr-xr-x: $(cat "$work/odd-dirs")"; fi
  dpkg-deb -x "$deb" "$work/root"
  file "$work/root/usr/bin/vemo" | grep -q ', stripped' || fail "packaged binary not stripped"
  check_binary unpacked "$work/root/usr/bin/vemo"
  gzip -dc "$work/root/usr/share/man/man1/vemo.1.gz" >"$work/unpacked.1"
  expect_file "packaged manual page" "$src/doc/vemo.1" "$work/unpacked.1"
  expect_quiet_render "man -l on the unpacked page" env MANWIDTH=80 \
    man --warnings=w -l "$work/root/usr/share/man/man1/vemo.1.gz"
else
  fail "no package $deb; cpack made: $(ls "$work/package" 2>&1)"
fi

if [ "$failures" -ne 0 ]; then
  echo "install tests: $failures failed" >&2
  exit 1
fi
echo "install tests: all passed"
