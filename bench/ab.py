#!/usr/bin/env python3
"""Times builds of vemo against each other, in one run.

    bench/ab.py --build A=PATH --build B=PATH --tree la100k=DIR [--tree ...]
                [--criteria -mc -ma ""] [--modes all one] [--core 9]
                [--rounds 9] [--runs-all 3] [--runs-one 1] [--out bench/out/ab]

For every core mode (all cores; one core, pinned with taskset -c CORE) and
tree, each build runs once per criteria untimed, its stdout kept under OUT:
the builds' outputs must be byte-identical (else the script stops), and the
page cache is warm after. A build may carry arguments of its own, put before
the criteria (--build "json=build/vemo --format=json"): then the same binary
is timed with and without them, and only builds with the same arguments
must agree. Then ROUNDS hyperfine invocations over all the
builds and criteria of that tree and mode, the commands' order rotated by
one each round, so a change in the machine's load spreads over all of them;
each command RUNS-ALL (all cores) or RUNS-ONE (one core) times a round,
one warmup run each in the first round.
The table gives per command the median and range of its wall times over all
rounds, the ratio of each build's median to the first build's, and the
range of that ratio taken round by round (each round's medians); the load
average (uptime) is recorded before and after each block.
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def command(binary, criteria, tree, core):
    argv = ([] if core is None else ["taskset", "-c", str(core)]) + shlex.split(binary)
    return argv + shlex.split(criteria) + [tree]


def own_arguments(binary):
    return tuple(shlex.split(binary)[1:])


def check_outputs(builds, criteria, tree_name, tree, core, out):
    for crit in criteria:
        first = {}
        for name, binary in builds:
            path = os.path.join(out, f"{tree_name}-{name}{crit or '-default'}.out")
            with open(path, "wb") as f:
                subprocess.run(command(binary, crit, tree, core), stdout=f, check=True)
            with open(path, "rb") as f:
                text = f.read()
            kind = own_arguments(binary)
            if kind not in first:
                first[kind] = (name, text)
            elif text != first[kind][1]:
                sys.exit(f"{name} and {first[kind][0]} differ on {tree_name} {crit or 'default'}: see {out}")


def time_block(builds, criteria, tree_name, tree, core, args, mode, runs):
    names = []
    commands = []
    for crit in criteria:
        for name, binary in builds:
            names.append(f"{name} {crit or 'default'}")
            commands.append(shlex.join(command(binary, crit, tree, core)))
    times = {n: [] for n in names}
    rounds = {n: [] for n in names}
    for r in range(args.rounds):
        order = [(k + r) % len(names) for k in range(len(names))]
        export = os.path.join(args.out, f"{tree_name}-{mode}-round{r}.json")
        hf = ["hyperfine", "-N", "--style", "none", "--runs", str(runs),
              "--warmup", "1" if r == 0 else "0", "--export-json", export]
        for k in order:
            hf += ["-n", names[k], commands[k]]
        subprocess.run(hf, check=True, stdout=subprocess.DEVNULL)
        with open(export) as f:
            for result in json.load(f)["results"]:
                times[result["command"]] += result["times"]
                rounds[result["command"]].append(statistics.median(result["times"]))
    return names, times, rounds


def table(times, rounds, builds, criteria):
    base = builds[0][0]
    lines = ["| command | runs | median s | range s | ratio to " + base +
             " | per-round ratios |", "|---|---:|---:|---:|---:|---:|"]
    for crit in criteria:
        key = f"{base} {crit or 'default'}"
        first = statistics.median(times[key])
        for name, _ in builds:
            t = times[f"{name} {crit or 'default'}"]
            m = statistics.median(t)
            ratios = [a / b for a, b in zip(rounds[f"{name} {crit or 'default'}"], rounds[key])]
            lines.append(f"| {name} {crit or 'default'} | {len(t)} | {m:.3f} | "
                         f"{min(t):.3f}–{max(t):.3f} | {m / first:.3f} | "
                         f"{min(ratios):.2f}–{max(ratios):.2f} |")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", action="append", required=True, help="NAME=PATH [ARGS]")
    p.add_argument("--tree", action="append", required=True, help="NAME=DIR")
    p.add_argument("--criteria", nargs="+", default=["-mc", "-ma", ""])
    p.add_argument("--modes", nargs="+", default=["all", "one"], choices=["all", "one"])
    p.add_argument("--core", type=int, default=9)
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--runs-all", type=int, default=3)
    p.add_argument("--runs-one", type=int, default=1)
    p.add_argument("--out", default="bench/out/ab")
    args = p.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.build]
    trees = [tuple(t.split("=", 1)) for t in args.tree]
    os.makedirs(args.out, exist_ok=True)
    print(f"start: {uptime()}")
    for mode in args.modes:
        core = args.core if mode == "one" else None
        runs = args.runs_one if mode == "one" else args.runs_all
        for tree_name, tree in trees:
            check_outputs(builds, args.criteria, tree_name, tree, core, args.out)
            before = uptime()
            names, times, rounds = time_block(builds, args.criteria, tree_name, tree, core, args, mode, runs)
            after = uptime()
            where = "all cores" if core is None else f"one core (taskset -c {core})"
            print(f"\n{tree_name}, {where}, {args.rounds} rounds of {runs} runs")
            print(f"before: {before}\nafter:  {after}\n")
            print(table(times, rounds, builds, args.criteria), flush=True)
    print(f"\nend: {uptime()}")


if __name__ == "__main__":
    main()
