#!/usr/bin/env python3
"""Helpers of peers.sh: read the duplicate groups that vemo and its peers
print, compare them, and turn hyperfine's exports into one table.

  peers.py check VEMO_OUT JDUPES_OUT
      vemo -mc's groups must equal jdupes' groups as sets of sets of paths;
      prints the differences and exits 1 when they are not.
  peers.py agree VEMO_OUT FORMAT:FILE...
      for the record: how each peer's groups compare with vemo's
      (FORMAT is blank, duff or rdfind).
  peers.py needed TREE
      the bytes a comparison of TREE needs to read (see bench/README.md):
      prints "full FIRST TOTAL FILES" on one line.
  peers.py rchar OUT CMD ARGS...
      runs CMD with its output to /dev/null and writes to OUT what its
      /proc/PID/io said once it had exited (read before it is reaped).
  peers.py wine RUNS_TSV
      the table of peers.sh --wine: per command the median wall time, its
      CPU time and CPU% (user+sys over wall), and the CPU time the
      wineserver used meanwhile, also over the wall time.
  peers.py table META TOOLS ROUND_JSON...
      the markdown table of medians, ratios and peak memory per file; META
      holds key=value lines about the run, TOOLS one tab-separated line per
      command: name, kind (peer or variant), base (the variant's own
      criteria's default-sort name, or empty), peak RSS in KiB, command.
"""

import json
import os
import re
import stat
import statistics
import sys

BLOCK = 4096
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
        print("group check: vemo -mc and jdupes agree: {} groups, {} files{}".format(
            len(vemo), files, link_note(vemo)))
        return 0
    print("GROUP CHECK FAILED: vemo -mc ({} groups) and jdupes ({} groups) differ".format(
        len(vemo), len(jdupes)))
    print("\n".join(difference(vemo, jdupes, "vemo -mc", "jdupes")))
    return 1


def link_note(groups):
    """How many groups hold names of one file only, and how many hold hard
    links besides other files: nothing when the tree has no hard links."""
    only, mixed = 0, 0
    for g in groups:
        ids = []
        for path in g:
            try:
                st = os.lstat(path)
            except OSError:
                return ""
            ids.append((st.st_dev, st.st_ino))
        if len(set(ids)) == 1:
            only += 1
        elif len(set(ids)) < len(ids):
            mixed += 1
    if not only and not mixed:
        return ""
    return ("; {} of the groups are names of one file only (hard links), {} hold "
            "hard links of a file beside other files".format(only, mixed))


def cmd_needed(tree):
    """Files are counted once however many names they have (vemo reads a
    file once for all its names). A file needs reading whole when another
    file has its size and its first block; a file that shares its size but
    not its first block only needs that block."""
    sizes, seen = {}, set()
    for dirpath, dirnames, filenames in os.walk(tree):
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if not stat.S_ISREG(st.st_mode) or (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            sizes.setdefault(st.st_size, []).append(path)
    full = first = files = 0
    for size, paths in sizes.items():
        if size == 0 or len(paths) < 2:
            continue
        heads = {}
        for path in paths:
            with open(path, "rb") as f:
                heads.setdefault(f.read(BLOCK), []).append(path)
        for members in heads.values():
            if len(members) > 1:
                full += size * len(members)
                files += len(members)
            else:
                first += min(size, BLOCK)
    print(full, first, full + first, files)
    return 0


def cmd_rchar(out, argv):
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(os.devnull, os.O_WRONLY)
            os.dup2(fd, 1)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    # WNOWAIT leaves the child a zombie, whose io counters are still there.
    info = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    with open("/proc/{}/io".format(pid)) as f:
        io = f.read()
    os.waitpid(pid, 0)
    with open(out, "w") as f:
        f.write(io)
    return info.si_status if info.si_code == os.CLD_EXITED else 1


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
            fields = line.rstrip("\n").split("\t")
            name, kind, base, rss, shown = fields[:5]
            wall = float(fields[5]) if len(fields) > 5 and fields[5] else None
            tools.append({"name": name, "kind": kind, "base": base,
                          "max_rss_kib": int(rss) if rss else None, "shown": shown,
                          "wall": wall})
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
    # A command left out of the rounds: its one untimed run stands in.
    untimed = {t["name"] for t in tools if t["name"] not in medians and t["wall"]}
    for t in tools:
        if t["name"] in untimed:
            medians[t["name"]] = t["wall"]
    files = int(m["files"])
    rounds, runs = int(m["rounds"]), int(m["runs"])
    walk, jdupes, pwalk = medians.get("walk"), medians.get("jdupes"), medians.get("pwalk")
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
    loads = read_loads(os.path.join(os.path.dirname(round_files[0]), "load.tsv"))
    if loads:
        out.append("1-min load average at the start and end of each round: {}.".format(
            ", ".join("{}→{}".format(a, b) for a, b in loads)))
    out.append("")
    out.append("| tool | command | runs | median s | min–max s | ratio to jdupes | ratio to walk "
               "| ratio to pwalk | user+sys s | peak RSS MiB | bytes per file |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    variants = []
    for tool in tools:
        if tool["kind"] == "variant":
            variants.append(tool)
            continue
        out.append(row(tool, times, medians, cpu, files, [jdupes, walk, pwalk],
                       tool["name"] in untimed))
    if variants:
        out.append("")
        out.append("vemo's other criteria and sort orders; the ratio to its own criteria's "
                   "default sort is to `vemo -mc` for `-mc -ss`/`-mc -sd`, to `vemo` for "
                   "`-ss`/`-sd`/`-od`, and none for the criteria that already sort by name.")
        out.append("")
        out.append("| tool | command | runs | median s | min–max s | ratio to own default sort "
                   "| ratio to walk | ratio to pwalk | user+sys s | peak RSS MiB | bytes per file |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for tool in variants:
            base = medians.get(tool["base"]) if tool["base"] else None
            out.append(row(tool, times, medians, cpu, files, [base, walk, pwalk]))
    print("\n".join(out))
    return 0


def cmd_wine(path):
    runs = {}
    with open(path) as f:
        for line in f:
            _, name, timing, server = line.rstrip("\n").split("\t")
            wall, user, sys_ = (float(x) for x in timing.split())
            runs.setdefault(name, []).append((wall, user + sys_, float(server)))
    print("| command | runs | median wall s | min–max s | user+sys s | CPU % "
          "| wineserver CPU s | wineserver CPU / wall |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, r in runs.items():
        wall = statistics.median(x[0] for x in r)
        cpu = statistics.median(x[1] for x in r)
        server = statistics.median(x[2] for x in r)
        print("| {} | {} | {} | {}–{} | {} | {:.0f}% | {} | {:.0f}% |".format(
            name, len(r), fmt_seconds(wall), fmt_seconds(min(x[0] for x in r)),
            fmt_seconds(max(x[0] for x in r)), fmt_seconds(cpu), 100 * cpu / wall,
            fmt_seconds(server), 100 * server / wall))
    return 0


def read_loads(path):
    try:
        with open(path) as f:
            return [tuple(line.split("\t")[1:3]) for line in f.read().split("\n") if line]
    except OSError:
        return []


def row(tool, times, medians, cpu, files, bases, untimed=False):
    name = tool["name"]
    t = times.get(name)
    med = medians.get(name)
    rss = tool.get("max_rss_kib")
    cells = [name, "`{}`".format(tool["shown"])]
    cells.append(str(len(t)) if t else "0")
    if t:
        cells += [fmt_seconds(med), "{}–{}".format(fmt_seconds(min(t)), fmt_seconds(max(t)))]
    elif untimed:
        cells += [fmt_seconds(med) + " (one untimed run)", ""]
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
    if len(argv) == 2 and argv[0] == "needed":
        return cmd_needed(argv[1])
    if len(argv) >= 3 and argv[0] == "rchar":
        return cmd_rchar(argv[1], argv[2:])
    if len(argv) == 2 and argv[0] == "wine":
        return cmd_wine(argv[1])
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
