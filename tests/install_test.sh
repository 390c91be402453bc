#!/bin/sh
# What a user gets from a built tree: `cmake --install` and the Debian
# package from `cpack -G DEB`. Checks the installed and the unpacked binary
# on a fixture tree, renders the manual page and fails on any groff warning,
# reads the package's fields and contents and fails on any lintian error or
# warning. Then runs the README's commands as a new user would, as root: a
# scratch copy of the sources, a fresh home, the package installed with apt
# and purged again, and vemo.exe built and run under a wine of its own.
# Usage: tests/install_test.sh BUILD_DIR (a configured and built tree)
set -euf  # no globbing: option names such as -? stay as they are
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
"$src/.ci/install_missing"  # lintian, and wine for the README's commands
work=$(mktemp -d)
work=$(cd "$work" && pwd -P)  # vemo prints physical paths
package_installed=false
# The README's package goes again and its wine ends before the scratch
# tree does, however the test ends.
clean_up() {
  if $package_installed; then dpkg --purge vemo >/dev/null 2>&1 || true; fi
  if [ -d "$work/home/.wine" ]; then WINEPREFIX="$work/home/.wine" wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap clean_up EXIT
failures=0

fail() {
  printf 'FAIL: %s\n' "$*" >&2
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
  expect_run "$label --help" 0 "$work/help" "$vemo" --help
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
"$build/vemo" --help >"$work/help" || true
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
for option in $(sed -n 's/^        \(--[a-z-]*=\{0,1\}\).*/\1/p' "$work/help"); do
  grep -q -e "^       $option" "$work/options" || fail "manual page has no entry for $option"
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
-rw-r--r-- root/root ./usr/share/doc/vemo/changelog.gz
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
  # The changelog: gzip -9n (maximum compression flag, no name, no time
  # stamp), the one in the sources, its latest entry this version's, signed
  # by the package's maintainer.
  changelog=$work/root/usr/share/doc/vemo/changelog.gz
  if [ -f "$changelog" ]; then
    [ "$(od -A n -t x1 -N 10 "$changelog" | tr -d ' ')" = 1f8b0800000000000203 ] ||
      fail "changelog.gz not made by gzip -9n: header $(od -A n -t x1 -N 10 "$changelog")"
    gzip -dc "$changelog" >"$work/changelog"
    expect_file "packaged changelog" "$src/doc/changelog" "$work/changelog"
  else
    fail "the package has no /usr/share/doc/vemo/changelog.gz"
  fi
  latest() { dpkg-parsechangelog -l "$src/doc/changelog" -S "$1" 2>&1 || true; }
  [ "$(latest Version)" = "$version" ] || fail "doc/changelog's latest entry is $(latest Version), not $version"
  [ "$(latest Maintainer)" = "$(field Maintainer)" ] ||
    fail "doc/changelog's latest entry is by '$(latest Maintainer)', the package's maintainer is '$(field Maintainer)'"
  # lintian's default profile; its informational tags may stay.
  set +e
  lintian "$deb" >"$work/lintian" 2>&1
  got=$?
  set -e
  [ "$got" -eq 0 ] || [ "$got" -eq 2 ] || fail "lintian could not check the package (status $got): $(cat "$work/lintian")"
  if grep -q '^[EW]: ' "$work/lintian"; then fail "lintian: $(grep '^[EW]: ' "$work/lintian")"; fi
else
  fail "no package $deb; cpack made: $(ls "$work/package" 2>&1)"
fi

# The README's commands, as it shows them and as a new user runs them: in a
# copy of the sources without build trees, as root, with a home of their
# own (so that ~/.local and ~/.wine start empty) holding two copies of a
# photo. Each section's indented blocks run in order in one shell, as typed
# at one prompt, and every command line of them must succeed; checks of what
# they made follow in the same shell, with the PATH the README set. The
# sections run are Installation and Windows. The Tests section's commands
# are the suite itself and its Windows pass, which run this script and which
# test.sh runs anyway.

# readme_lines SECTION: the command lines of the section's indented blocks.
readme_lines() {
  awk -v section="## $1" '
    /^## / { inside = $0 == section; blank = 0; code = 0; next }
    !inside { next }
    /^    / && (blank || code) { code = 1; print substr($0, 5); next }
    { code = 0; blank = $0 == "" }' "$src/README.md"
}

# run_readme SECTION CHECKS: runs the section's command lines, stopping at
# the first that fails, then the shell code CHECKS, which calls wrong with
# what is wrong. $readme_out and $readme_err are the shell's output files.
run_readme() {
  section=$1 lines=$work/readme/$1.lines script=$work/readme/$1.sh
  readme_lines "$section" >"$lines"
  [ -s "$lines" ] || { fail "README: section $section has no commands"; return; }
  {
    printf '%s\n' 'failed() { printf "this command failed with status %s: %s\\n" "$2" "$(sed -n "$1p" "$readme_lines")" >&2; exit 1; }'
    printf '%s\n' 'wrong() { printf "%s\\n" "$*" >&2; exit 1; }'
    awk '{ printf "{ %s\n} </dev/null || failed %d $?\n", $0, NR }' "$lines"
    printf '%s\n' "$2"
  } >"$script"
  readme_out=$work/readme/$section.out readme_err=$work/readme/$section.err
  if ! (cd "$work/sources" && env -u MANPATH -u WINEPREFIX -u WINEDEBUG -u WINEDLLOVERRIDES -u DISPLAY \
      HOME="$work/home" readme_lines="$lines" readme_out="$readme_out" readme_err="$readme_err" \
      readme_version="$work/version" sh "$script" >"$readme_out" 2>"$readme_err" </dev/null); then
    fail "README, $section: $(tail -n 20 "$readme_err")"
  fi
}

mkdir -p "$work/sources" "$work/readme" "$work/home/photos/backup"
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$work/sources" -xf -
printf 'a photo\n' >"$work/home/photos/beach.jpg"
cp -p "$work/home/photos/beach.jpg" "$work/home/photos/backup/beach.jpg"

# The Installation section installs the package: where none is installed,
# and one test at a time on this machine.
run_readme_installation() {
  if dpkg -s vemo >/dev/null 2>&1; then
    fail "README, Installation: a vemo package is installed here, which the commands would replace"
    return
  fi
  package_installed=true
  run_readme Installation '
grep -qx "file beach.jpg found in directories:" "$readme_out" || wrong "./build/vemo ~ did not list the copies at home"
[ "$(command -v vemo)" = "$HOME/.local/bin/vemo" ] || wrong "vemo on PATH is $(command -v vemo), not ~/.local/bin/vemo"
grep -q "^VEMO(1) " "$readme_out" || wrong "man vemo showed no page"
[ "$(dpkg-query -W -f="\${Status} \${Version}" vemo)" = "install ok installed $(sed -n "s/^Version \([^,]*\),.*/\1/p" "$readme_version")" ] ||
  wrong "package state: $(dpkg-query -W -f="\${Status} \${Version}" vemo)"
/usr/bin/vemo --version | cmp -s - "$readme_version" || wrong "/usr/bin/vemo --version: $(/usr/bin/vemo --version)"
PATH=/usr/bin:/bin man -w vemo | grep -qx /usr/share/man/man1/vemo.1.gz || wrong "man -w vemo: $(PATH=/usr/bin:/bin man -w vemo)"
'
  dpkg --purge vemo >"$work/purge.log" 2>&1 || fail "dpkg --purge vemo: $(cat "$work/purge.log")"
  package_installed=false
  if dpkg -s vemo >/dev/null 2>&1 || [ -e /usr/bin/vemo ]; then fail "the package is still installed after dpkg --purge"; fi
}
if [ "$(id -u)" -ne 0 ]; then
  fail "README, Installation: run as root, which installs the package"
else
  exec 9>/run/lock/vemo-install-test
  flock 9
  run_readme_installation
  exec 9>&-
fi

run_readme Windows '
grep -q "^- .* C:\\\\windows\\\\" "$readme_out" || wrong "-l C:\\ listed no copies in wine'\''s C:\\windows"
home=$(printf "Z:%s" "$HOME" | tr / "\\\\")
tr -d "\r" <"$readme_out" | grep -qxF "	$home\\photos\\backup\\beach.jpg" || wrong "-mc ~/photos did not list $home\\photos\\backup\\beach.jpg"
! grep -Eq "^[0-9a-f]+:(err|fixme|warn|trace):" "$readme_err" || wrong "wine printed its diagnostics"
'

# The terminal settings for Ctrl-Z under wine, run on a terminal: the
# first takes the suspend character away, the second gives it back.
grep -o '`stty susp [^`]*`' "$src/README.md" | tr -d '`' >"$work/readme/stty.sh" || true
printf 'stty -a | grep -o "susp = [^;]*"\n' >"$work/readme/stty-show"
{ sed -n 1p "$work/readme/stty.sh"; cat "$work/readme/stty-show"; sed -n 2p "$work/readme/stty.sh"
  cat "$work/readme/stty-show"; } >"$work/readme/stty-run.sh"
printf 'susp = <undef>\nsusp = ^Z\n' >"$work/expected"
script -qec "sh $work/readme/stty-run.sh" /dev/null </dev/null | tr -d '\r' >"$work/readme/stty.out" || true
expect_file "README's stty commands ($(tr '\n' ';' <"$work/readme/stty.sh")) on a terminal" "$work/expected" "$work/readme/stty.out"

# The README's example sessions, each "$ " line of the code blocks in the
# sections Examples and "What vemo never touches" run in turn in one shell
# with the installed vemo on PATH, on the examples' tree in the scratch
# directory for /tmp/demo; the lines up to the next command are its exact
# output, "..." standing for any lines. Directories walked print in the file
# system's order, so -vv's Searching lines compare as a set. A session typed
# at a terminal (-i with no pipe) shows each answer on the line after its
# prompt, as the terminal echoed it: those lines are its input, through a
# pipe, and the rest its output.
examples=$work/examples
mkdir -p "$examples"
sed "s|/tmp/demo|$work/demo|g" "$src/README.md" | awk -v dir="$examples" '
  function finish() { if (n) close(dir "/" n ".expected"); command = 0 }
  function take(line) {
    if (substr(line, 1, 2) == "$ ") {
      finish(); n++; command = 1
      print substr(line, 3) >(dir "/" n ".command"); close(dir "/" n ".command")
      printf "" >(dir "/" n ".expected")
    } else if (command) print line >(dir "/" n ".expected")
  }
  /^## / { inside = $0 == "## Examples" || $0 == "## What vemo never touches"; next }
  !inside { next }
  /^ *```/ { if (fence) { finish(); fence = 0 } else { fence = 1; indent = index($0, "`") - 1 }; next }
  fence { take(substr($0, indent + 1)); next }
  /^    / && (blank || code) { code = 1; take(substr($0, 5)); next }
  { if (code) finish(); code = 0; blank = $0 == "" }
  END { finish() }'
# Matches EXPECTED, whose "..." lines stand for any lines, against ACTUAL.
elided_match() {
  awk 'NR == FNR { e[++m] = $0; next } { a[++n] = $0 }
    END {
      pos = 1; i = 1
      while (i <= m) {
        if (e[i] == "...") { loose = 1; i++; continue }
        for (j = i; j <= m && e[j] != "..."; j++) ;
        len = j - i; found = 0
        for (start = pos; start + len - 1 <= n; start++) {
          if (!loose && start != pos) break
          if (j > m && start + len - 1 != n) continue  # the last lines close the output
          for (k = 0; k < len && a[start + k] == e[i + k]; k++) ;
          if (k == len) { found = 1; break }
        }
        if (!found) exit 1
        pos = start + len; i = j; loose = 0
      }
      exit !(loose || pos == n + 1)
    }' "$1" "$2"
}
prompt='Enter list of files to delete (hit CR for none)'
{
  for command in $(ls "$examples" | grep '\.command$' | sort -n); do
    n=${command%.command}
    input=/dev/null
    if grep -q '^vemo .*-i' "$examples/$command" && ! grep -q '|' "$examples/$command"; then
      input=$examples/$n.answers
      awk -v prompt="$prompt" -v answers="$input" '
        typed { print >answers; typed = 0; next }
        { print }
        $0 == prompt { typed = 1 }' "$examples/$n.expected" >"$examples/$n.shown"
      touch "$input"
      mv "$examples/$n.shown" "$examples/$n.expected"
    fi
    printf '{ %s\n} >"%s/%s.out" 2>&1 <"%s"; echo $? >"%s/%s.status"\n' \
      "$(cat "$examples/$command")" "$examples" "$n" "$input" "$examples" "$n"
  done
} >"$examples/run.sh"
(cd "$work/sources" && PATH="$work/prefix/bin:$PATH" sh "$examples/run.sh") || fail "README examples: the shell failed"
ran=0
for status in $(ls "$examples" | grep '\.status$' | sort -n); do
  n=$examples/${status%.status}
  status=$examples/$status
  ran=$((ran + 1))
  label="README example \$ $(cat "$n.command")"
  [ "$(cat "$status")" -eq 0 ] || fail "$label: status $(cat "$status")"
  if grep -qx '\.\.\.' "$n.expected"; then
    elided_match "$n.expected" "$n.out" || { fail "$label: output"; diff -u "$n.expected" "$n.out" >&2 || true; }
  else
    grep -v '^Searching ' "$n.expected" >"$n.expected-rest" || true
    grep -v '^Searching ' "$n.out" >"$n.out-rest" || true
    expect_file "$label: output" "$n.expected-rest" "$n.out-rest"
    grep '^Searching ' "$n.expected" | sort >"$n.expected-walked" || true
    grep '^Searching ' "$n.out" | sort >"$n.out-walked" || true
    expect_file "$label: directories walked" "$n.expected-walked" "$n.out-walked"
  fi
done
[ "$ran" -gt 0 ] || fail "README examples: found no commands"

if [ "$failures" -ne 0 ]; then
  echo "install tests: $failures failed" >&2
  exit 1
fi
echo "install tests: all passed"
