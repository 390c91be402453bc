#!/usr/bin/env python3
"""Helpers of peers.sh: read the duplicate groups that vemo and its peers
print, compare them, and turn hyperfine's exports into one table.

  peers.py check VEMO_OUT JDUPES_OUT
      vemo -mc's groups must equal jdupes' groups as sets of sets of paths;
      prints the differences and exits 1 when they are not.
  peers.py agree VEMO_OUT FORMAT:FILE...
      for the record: how each peer's groups compare with vemo's
      (FORMAT is blank, duff or rdfind).
  peers.py table META TOOLS ROUND_JSON...
      the markdown table of medians, ratios and peak memory per file; META
      holds key=value lines about the run, TOOLS one tab-separated line per
      command: name, kind (peer or variant), base (the variant's own
      criteria's default-sort name, or empty), peak RSS in KiB, command.
"""

import json
import os
import re
import statistics
import sys

VEMO_HEADER = re.compile(r"^files with matching contents \(size = (\d+)\) found:$")


class FormatError(Exception):
    pass


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    # Paths are bytes; surrogateescape keeps any that are not UTF-8 intact.
    return data.decode("utf-8", "surrogateescape").split("\n")


def vemo_groups(path):
    """vemo -mc: a header line, the paths indented by a tab, a blank line."""
    groups, current, size = [], None, None
    for number, line in enumerate(read_lines(path), 1):
        if current is None:
            if line == "":
                continue
            m = VEMO_HEADER.match(line)
            if not m:
                raise FormatError("{}:{}: expected a group header, got {!r}".format(
                    path, number, line))
            current, size = [], int(m.group(1))
        elif line.startswith("\t"):
            current.append(line[1:])
        elif line == "":
            groups.append((size, current))
            current = None
        else:
            raise FormatError("{}:{}: expected a tab-indented path or a blank line, "
                              "got {!r}".format(path, number, line))
    if current:
        raise FormatError("{}: last group has no closing blank line".format(path))
    return groups


def blank_groups(path):
    """jdupes, fdupes and rmlint's fdupes format: paths, groups ended by blank lines."""
    groups, current = [], []
    for line in read_lines(path):
        if line == "":
            if current:
                groups.append(current)
            current = []
        else:
            current.append(line)
    if current:
        groups.append(current)
    return groups


DUFF_HEADER = re.compile(r"^\d+ files in cluster \d+ \(\d+ bytes, digest [0-9a-f]+\)$")


def duff_groups(path):
    groups, current = [], None
    for line in read_lines(path):
        if DUFF_HEADER.match(line):
            if current:
                groups.append(current)
            current = []
        elif line:
            if current is None:
                raise FormatError("{}: path before any cluster header".format(path))
            current.append(line)
    if current:
        groups.append(current)
    return groups


def rdfind_groups(path):
    """rdfind's results file: one row per file, the group's id negated for
    every file but the first."""
    groups = {}
    for line in read_lines(path):
        if not line or line.startswith("#"):
            continue
        fields = line.split(" ", 7)
        if len(fields) != 8:
            raise FormatError("{}: unexpected row {!r}".format(path, line))
        groups.setdefault(abs(int(fields[1])), []).append(fields[7])
    return list(groups.values())


READERS = {"blank": blank_groups, "duff": duff_groups, "rdfind": rdfind_groups}


def as_set(groups, where):
    result, seen = set(), set()
    for g in groups:
        members = frozenset(g)
        if len(members) != len(g):
            raise FormatError("{}: a group lists a path twice".format(where))
        if members & seen:
            raise FormatError("{}: a path is in two groups".format(where))
        seen |= members
        result.add(members)
    return result


def describe(group):
    paths = sorted(group)
    more = " and {} more".format(len(paths) - 4) if len(paths) > 4 else ""
    return "{{{}{}}}".format(", ".join(paths[:4]), more)


def difference(ours, theirs, our_name, their_name, limit=5):
    lines = []
    for name, a, b in ((our_name, ours, theirs), (their_name, theirs, ours)):
        only = sorted(a - b, key=lambda g: sorted(g))
        if only:
            lines.append("  {} groups only in {}, e.g.:".format(len(only), name))
            lines.extend("    " + describe(g) for g in only[:limit])
    return lines


def cmd_check(vemo_out, jdupes_out):
    vemo = as_set([paths for _, paths in vemo_groups(vemo_out)], vemo_out)
    jdupes = as_set(blank_groups(jdupes_out), jdupes_out)
    files = sum(len(g) for g in vemo)
    if vemo == jdupes:
        print("group check: vemo -mc and jdupes agree: {} groups, {} files".format(
            len(vemo), files))
        return 0
    print("GROUP CHECK FAILED: vemo -mc ({} groups) and jdupes ({} groups) differ".format(
        len(vemo), len(jdupes)))
    print("\n".join(difference(vemo, jdupes, "vemo -mc", "jdupes")))
    return 1


def empty_group(groups):
    for g in groups:
        path = next(iter(g))
        try:
            if os.lstat(path).st_size == 0:
                return g
        except OSError:
            pass
    return None


def cmd_agree(vemo_out, outputs):
    vemo = as_set([paths for _, paths in vemo_groups(vemo_out)], vemo_out)
    vemo_empty = empty_group(vemo)
    for output in outputs:
        name, fmt, path = output.split(":", 2)
        try:
            theirs = as_set(READERS[fmt](path), path)
        except (OSError, FormatError) as e:
            print("{}: could not read its groups: {}".format(name, e))
            continue
        if theirs == vemo:
            print("{}: same groups as vemo -mc ({})".format(name, len(vemo)))
            continue
        ours_cut = vemo - {vemo_empty} if vemo_empty else vemo
        their_empty = empty_group(theirs)
        theirs_cut = theirs - {their_empty} if their_empty else theirs
        if ours_cut == theirs_cut:
            what = ("leaves out the {} empty files".format(len(vemo_empty))
                    if vemo_empty and not their_empty else "differs only in the empty files")
            print("{}: same groups as vemo -mc except that it {}".format(name, what))
            continue
        print("{}: {} groups against vemo -mc's {}:".format(name, len(theirs), len(vemo)))
        print("\n".join(difference(vemo, theirs, "vemo -mc", name)))
    return 0


def fmt_seconds(t):
    return "{:.3f}".format(t) if t < 10 else "{:.2f}".format(t)


def fmt_ratio(a, b):
    if a is None or b is None or b == 0:
        return "—"
    return "{:.2f}".format(a / b)


def read_meta(path):
    meta = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            meta[key] = value
    return meta


def read_tools(path):
    tools = []
    with open(path) as f:
        for line in f:
            name, kind, base, rss, shown = line.rstrip("\n").split("\t", 4)
            tools.append({"name": name, "kind": kind, "base": base,
                          "max_rss_kib": int(rss) if rss else None, "shown": shown})
    return tools


def cmd_table(meta_path, tools_path, round_files):
    m = read_meta(meta_path)
    tools = read_tools(tools_path)
    times, cpu = {}, {}
    for path in round_files:
        with open(path) as f:
            for r in json.load(f)["results"]:
                if any(code != 0 for code in r.get("exit_codes", [])):
                    raise SystemExit("{}: {} exited non-zero".format(path, r["command"]))
                times.setdefault(r["command"], []).extend(r["times"])
                cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
    cpu = {name: statistics.median(c) for name, c in cpu.items()}
    medians = {name: statistics.median(t) for name, t in times.items()}
    files = int(m["files"])
    rounds, runs = int(m["rounds"]), int(m["runs"])
    walk, jdupes = medians.get("walk"), medians.get("jdupes")
    out = []
    out.append("### {} ({:,} files, {}), {}".format(
        m["tree"], files, m["tree_size"], m["mode_label"]))
    out.append("")
    out.append("{}; {}; {} logical CPUs (nproc {}); {} UTC; vemo {}; "
               "load average {} before, {} after.".format(
                   m["cpu"], m["kernel"], m["cpus"], m["nproc"], m["date"], m["commit"],
                   m["load_before"], m["load_after"]))
    out.append("{} round(s) of every command in turn (order rotated each round), 1 to {} "
               "timed run(s) of a command a round (as many as fit in about 3 s), {}; "
               "median and range over all of a command's runs; user+sys is the median "
               "CPU time; bytes per file is the peak RSS over the tree's file "
               "count.".format(rounds, runs, m["cache_label"]))
    out.append("")
    out.append("| tool | command | runs | median s | min–max s | ratio to jdupes | ratio to walk "
               "| user+sys s | peak RSS MiB | bytes per file |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    variants = []
    for tool in tools:
        if tool["kind"] == "variant":
            variants.append(tool)
            continue
        out.append(row(tool, times, medians, cpu, files, [jdupes, walk]))
    if variants:
        out.append("")
        out.append("vemo's other criteria and sort orders; the ratio to its own criteria's "
                   "default sort is to `vemo -mc` for `-mc -ss`/`-mc -sd`, to `vemo` for "
                   "`-ss`/`-sd`/`-od`, and none for the criteria that already sort by name.")
        out.append("")
        out.append("| tool | command | runs | median s | min–max s | ratio to own default sort "
                   "| ratio to walk | user+sys s | peak RSS MiB | bytes per file |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for tool in variants:
            base = medians.get(tool["base"]) if tool["base"] else None
            out.append(row(tool, times, medians, cpu, files, [base, walk]))
    print("\n".join(out))
    return 0


def row(tool, times, medians, cpu, files, bases):
    name = tool["name"]
    t = times.get(name)
    med = medians.get(name)
    rss = tool.get("max_rss_kib")
    cells = [name, "`{}`".format(tool["shown"])]
    cells.append(str(len(t)) if t else "0")
    if t:
        cells += [fmt_seconds(med), "{}–{}".format(fmt_seconds(min(t)), fmt_seconds(max(t)))]
    else:
        cells += ["not timed", ""]
    cells += [fmt_ratio(med, b) for b in bases]
    cells.append(fmt_seconds(cpu[name]) if name in cpu else "—")
    if rss:
        cells += ["{:.1f}".format(rss / 1024), "{:,.0f}".format(rss * 1024 / files)]
    else:
        cells += ["—", "—"]
    return "| " + " | ".join(cells) + " |"


def main(argv):
    if len(argv) >= 3 and argv[0] == "check":
        return cmd_check(argv[1], argv[2])
    if len(argv) >= 2 and argv[0] == "agree":
        return cmd_agree(argv[1], argv[2:])
    if len(argv) >= 4 and argv[0] == "table":
        return cmd_table(argv[1], argv[2], argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except FormatError as e:
        print("peers.py: {}".format(e), file=sys.stderr)
        sys.exit(1)
