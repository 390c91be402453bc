#!/usr/bin/env python3
"""End-to-end: vemo --format=json|fdupes|null against the text listing.

tests/e2e_format_test.py VEMO

Each format, parsed back, must give exactly the groups, in order, that the
long listing (-l, a full path a line) of the same run prints, under every
option set, on a generated tree with copies, hard links and look-alikes.
Names no line-based listing can carry (line breaks, quotes, bytes that are
not UTF-8, a path of 4,000 bytes) must come back byte for byte from json
and null, and never forge a member line in fdupes. Messages go to standard
error, never into the format; a report that cannot be written is no
success.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

VEMO = None
HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_TREE = os.path.join(os.path.dirname(HERE), "bench", "make_tree.py")

OPTION_SETS = [
    [], ["-mc"], ["-ma"], ["-mn"], ["-ms"], ["-md"], ["-mns"], ["-mcd"], ["-mnsd"],
    ["-sd"], ["-ss"], ["-od"], ["-ss", "-od"], ["-ms", "-sd", "-od"], ["-mn", "-ss"],
    ["-v"], ["-ma", "-v", "-ss"], ["-ms", "-v", "-od"],
]
FORMATS = ["json", "fdupes", "null"]
LONG_LINE = re.compile(rb"^[-d] (\S+ \S+) +(-?\d+) (.*)$", re.S)
STATISTICS = {
    b"Total # of files": "total_files",
    b"Total bytes in files": "total_bytes",
    b"Total # of duplicate file names": "duplicate_groups",
    b"Total # of duplicate files": "duplicate_files",
    b"Total bytes in duplicate files": "duplicate_bytes",
}


def run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
    return subprocess.run([VEMO] + args, stdout=stdout, stderr=stderr, timeout=120)


def listing_report(out):
    """The groups of a long listing, each a list of (path, dos_time, size),
    the statistics that follow them, and the text of those statistics."""
    groups, group, stats = [], [], {}
    lines = out.split(b"\n")
    for k, line in enumerate(lines):
        if line.startswith(b"Total # of files"):
            stats_text = b"\n".join(lines[k:])
            for stat in lines[k:]:
                key, _, value = stat.partition(b" = ")
                if key in STATISTICS:
                    stats[STATISTICS[key]] = int(value)
            return groups, stats, stats_text
        if line == b"":
            if group:
                groups.append(group)
            group = []
            continue
        match = LONG_LINE.match(line)
        assert match, line
        group.append((match.group(3), match.group(1).decode(), int(match.group(2))))
    assert not group, "a group without its blank line"
    return groups, stats, b""


def json_report(out):
    """The json groups (lists of file objects, path as bytes) and the
    statistics object, if any."""
    groups, stats = [], None
    assert out == b"" or out.endswith(b"\n")
    for line in out.split(b"\n")[:-1]:
        record = json.loads(line.decode("utf-8"))
        assert stats is None, "an object after the statistics"
        if "statistics" in record:
            stats = record["statistics"]
            continue
        for f in record["files"]:
            f["path"] = f["path"].encode("utf-8", "surrogateescape")
        groups.append(record)
    return groups, stats


def split_groups(out, end):
    """Paths each ended by end, groups each ended by one more."""
    if out == b"":
        return []
    assert out.endswith(end + end), out[-20:]
    return [group.split(end) for group in out[:-2].split(end + end)]


def format_groups(fmt, out):
    if fmt == "json":
        return [[f["path"] for f in g["files"]] for g in json_report(out)[0]]
    return split_groups(out, b"\n" if fmt == "fdupes" else b"\0")


def criteria_of(options):
    letters = "".join(o[2:] for o in options if o.startswith("-m")) or "dns"
    if "a" in letters:
        letters = "cdns"
    if "c" in letters:
        letters += "s"
    return [name for letter, name in (("c", "contents"), ("n", "name"), ("s", "size"), ("d", "date"))
            if letter in letters]


def all_files(root):
    found = set()
    for top, _, files in os.walk(root):
        found.update(os.path.join(top, name) for name in files)
    return found


class scratch_tree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vemo-format-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def write(self, relative, contents=b"same contents\n", mtime=None):
        path = os.path.join(os.fsencode(self.root), os.fsencode(relative))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(contents)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path


class formats_match_listing(scratch_tree):
    """Every format gives the listing's groups under every option set."""

    def setUp(self):
        super().setUp()
        tree = os.path.join(self.root, "tree")
        subprocess.run([sys.executable, MAKE_TREE, tree, "700", "--seed", "7", "--profile", "hardlink",
                        "--jobs", "2"], check=True, stdout=subprocess.DEVNULL)
        # Files of one timestamp in several directories, for -md.
        for k in range(4):
            self.write(f"tree/stamped{k % 2}/t{k}.dat", b"x" * k, 1_000_000_000)
        self.tree = tree

    def test_every_format_gives_the_listing_groups(self):
        for options in OPTION_SETS:
            text = run(options + ["-l", self.tree])
            self.assertEqual(text.returncode, 0, options)
            groups, stats, stats_text = listing_report(text.stdout)
            self.assertTrue(groups, options)
            expected = [[path for path, _, _ in g] for g in groups]
            for fmt in FORMATS:
                for long_listing in ([], ["-l"]):
                    with self.subTest(options=options, format=fmt, l=long_listing):
                        got = run(options + long_listing + [f"--format={fmt}", self.tree])
                        self.assertEqual(got.returncode, 0)
                        self.assertEqual(format_groups(fmt, got.stdout), expected)
                        # -v: the statistics in the json object, as text on
                        # standard error for the path lists.
                        if fmt == "json":
                            self.assertEqual(got.stderr, text.stderr)
                            self.assertEqual(json_report(got.stdout)[1], stats or None)
                        else:
                            self.assertEqual(got.stderr, text.stderr + stats_text)

    def test_json_tells_each_file_as_the_listing_and_the_host_do(self):
        for options in (["-ms"], ["-ma"], ["-mn"]):
            listed = {}
            for group in listing_report(run(options + ["-l", self.tree]).stdout)[0]:
                listed.update((path, (when, size)) for path, when, size in group)
            groups, _ = json_report(run(options + ["--format=json", self.tree]).stdout)
            links = set()
            for g in groups:
                self.assertEqual(g["criteria"], criteria_of(options))
                self.assertEqual(g["size"], g["files"][0]["size"])
                for f in g["files"]:
                    st = os.lstat(f["path"])
                    self.assertEqual((f["dos_time"], f["size"]), listed[f["path"]])
                    self.assertEqual((f["size"], f["mtime_ns"], f["device"], f["inode"], f["links"]),
                                     (st.st_size, st.st_mtime_ns, st.st_dev, st.st_ino, st.st_nlink))
                    links.add(f["links"])
            self.assertGreater(len(links), 1, "the tree has hard links")


HOSTILE_NAMES = [
    b"new\nline", b"carriage\rreturn", b"tab\there", b'quo"te', b"back\\slash", b"esc\x1bape",
    b"del\x7f", b"bad\xff\xfeutf8", b"surrogate\xed\xa0\x80", b"cut\xe2\x82", b"nel\xc2\x85",
    "ünïcødé".encode(), "emoji\U0001F600".encode(), b"plain",
]


class names_round_trip(scratch_tree):
    def setUp(self):
        super().setUp()
        for name in HOSTILE_NAMES:
            self.write(b"h/" + name)
        # A path of 4,000 bytes and more.
        deep = b"/".join([b"d" * 200] * 19) + b"/"
        top = os.path.join(os.fsencode(self.root), b"h/")
        self.long_path = self.write(b"h/" + deep + b"l" * (4010 - len(top) - len(deep)))
        self.assertEqual(len(self.long_path), 4010)
        self.files = all_files(os.fsencode(os.path.join(self.root, "h")))

    def test_json_and_null_give_every_name_byte_for_byte(self):
        given = {}
        for fmt in ("json", "null"):
            got = run(["-mc", f"--format={fmt}", os.path.join(self.root, "h")])
            self.assertEqual((got.returncode, got.stderr), (0, b""), fmt)
            [given[fmt]] = format_groups(fmt, got.stdout)
            self.assertEqual(sorted(given[fmt]), sorted(self.files), fmt)
        self.assertEqual(given["json"], given["null"])

    def test_json_escapes_controls_and_writes_only_valid_utf8(self):
        out = run(["-mc", "--format=json", os.path.join(self.root, "h")]).stdout
        text = out.decode("utf-8")  # strict: any byte not UTF-8 fails
        for raw, escaped in (("\x1b", "\\u001b"), ("\x7f", "\\u007f"), ("\x85", "\\u0085"),
                             ("\t", "\\t"), ("\n", "\\n"), ("\r", "\\r")):
            self.assertNotIn(raw, text.rstrip("\n"))
            self.assertIn(escaped, text)
        self.assertIn("bad\\udcff\\udcfeutf8", text)
        self.assertIn("surrogate\\udced\\udca0\\udc80", text)

    def test_fdupes_leaves_out_a_name_with_a_line_break(self):
        got = run(["-mc", "--format=fdupes", os.path.join(self.root, "h")])
        self.assertEqual(got.returncode, 0)
        [group] = split_groups(got.stdout, b"\n")
        broken = {p for p in self.files if b"\n" in p or b"\r" in p}
        self.assertEqual(len(broken), 2)
        self.assertEqual(set(group), self.files - broken)
        for path in broken:
            self.assertIn(b"vemo: " + path + b": a line break in the name; left out of --format=fdupes", got.stderr)

    def test_fdupes_leaves_out_a_group_left_with_one_file(self):
        self.write(b"pair/one", b"pair\n")
        self.write(b"pair/two\nlines", b"pair\n")
        got = run(["-mc", "--format=fdupes", os.path.join(self.root, "pair")])
        self.assertEqual(got.returncode, 0)
        self.assertEqual(got.stdout, b"")
        self.assertIn(b"a line break in the name", got.stderr)


class fdupes_readers(scratch_tree):
    def test_duperemove_reads_the_fdupes_format(self):
        if shutil.which("duperemove") is None:
            self.skipTest("duperemove is not installed")
        # It passes over files smaller than its block, 128 KiB.
        for k, name in enumerate([b"a/one", b"b/one copy", b"c/one", b"a/two", b"b/two"]):
            self.write(name, bytes([k // 3]) * 300_000)
        listing = run(["-mc", "--format=fdupes", self.root]).stdout
        groups = split_groups(listing, b"\n")
        self.assertEqual(sorted(len(g) for g in groups), [2, 3])
        fed = subprocess.run(["duperemove", "--fdupes"], input=listing, capture_output=True, timeout=300)
        queued = set(re.findall(rb"^Queue entire file for dedupe: (.*)$", fed.stdout + fed.stderr, re.M))
        if fed.returncode == 0:
            self.assertEqual(queued, all_files(os.fsencode(self.root)))
        else:
            # A file system without dedupe (ext4) refuses the first group's.
            self.assertIn(b"Dedupe ioctl returns 95: Operation not supported", fed.stderr)
            self.assertEqual(queued, set(groups[0]))


class messages_and_errors(scratch_tree):
    def setUp(self):
        super().setUp()
        self.write(b"a/x")
        self.write(b"b/x")

    def test_activity_lines_go_to_standard_error(self):
        text = run(["-vv", "-l", self.root]).stdout
        for fmt in FORMATS:
            got = run(["-vv", f"--format={fmt}", self.root])
            self.assertEqual(got.returncode, 0)
            self.assertIn(b"Searching", got.stderr)
            self.assertIn(b"finding duplicates under", got.stderr)
            # What the listing printed, less its groups, in the same order.
            lines = text.split(b"\n")
            first = next(k for k, line in enumerate(lines) if LONG_LINE.match(line))
            groups_at = len(b"\n".join(lines[:first])) + 1
            expected_err = text[:groups_at]
            if fmt != "json":
                expected_err += listing_report(text[groups_at:])[2]
            self.assertEqual(got.stderr, expected_err, fmt)
            self.assertEqual(len(format_groups(fmt, got.stdout)), 1, fmt)

    def test_merged_streams_keep_their_order(self):
        self.write(b"c/y", b"other\n")
        self.write(b"d/y", b"other\n")
        self.write(b"e/y\nz", b"other\n")
        listing = run(["-mc", "-v", "-l", self.root]).stdout
        stats_text = listing[listing.index(b"Total # of files"):]
        got = run(["-mc", "-v", "--format=fdupes", self.root], stderr=subprocess.STDOUT)
        r = os.fsencode(self.root)
        self.assertEqual(got.stdout, r + b"/a/x\n" + r + b"/b/x\n\n" +
                         b"vemo: " + r + b"/e/y\nz: a line break in the name; left out of --format=fdupes"
                         b" (use --format=json or --format=null)\n" +
                         r + b"/c/y\n" + r + b"/d/y\n\n" + stats_text)

    def test_a_missing_root_is_told_on_standard_error(self):
        missing = os.path.join(self.root, "missing")
        for fmt in FORMATS:
            got = run([f"--format={fmt}", missing])
            self.assertEqual((got.returncode, got.stdout), (255, b""), fmt)
            self.assertTrue(got.stderr.startswith(f"vemo: directory {missing} does not exist\n".encode()))

    def test_a_report_that_cannot_be_written_is_no_success(self):
        for fmt in FORMATS:
            with open("/dev/full", "wb") as full:
                got = run([f"--format={fmt}", self.root], stdout=full)
            self.assertEqual(got.returncode, 255, fmt)
            self.assertTrue(got.stderr.endswith(b"vemo: cannot write to standard output\n"), fmt)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    VEMO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
