#!/usr/bin/env python3
"""Counts the runs in which vemo calls a file equal to its partner while the
file is rewritten in place: one byte at each end, so that at no instant do
the two hold the same bytes.

    bench/race.py VEMO [--runs M] [--option=-mc] [--one-reader] [--size BYTES] [--clock-stamps]

Prints "reported R of M". --one-reader runs vemo on processor 0 alone, so
the host gives it one reader. Each rewrite also sets the file's modification
time to a new nanosecond within one second (DOS dates stay equal for -ma):
the host's clock ticks more coarsely than the writes, and this way every
rewrite shows in the file's status however fast the machine is; with
--clock-stamps the rewrites leave the time to the host's clock.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import threading


def make_pair(root, size):
    data = bytearray((i * 7 + i // 251) & 0xFF for i in range(size))
    os.makedirs(os.path.join(root, "a"))
    os.makedirs(os.path.join(root, "b"))
    partner = os.path.join(root, "a", "same.bin")
    changing = os.path.join(root, "b", "same.bin")
    with open(partner, "wb") as f:
        f.write(data)
    data[0] ^= 1  # starts as (first flipped, last as the partner's)
    with open(changing, "wb") as f:
        f.write(data)
    base = 1_000_000_000 * 1_000_000_000
    os.utime(partner, ns=(base, base))
    os.utime(changing, ns=(base, base))
    return partner, changing, bytes([data[0] ^ 1]), bytes([data[0]]), bytes([data[-1]]), bytes([data[-1] ^ 1]), base


def rewrite_forever(path, size, first_same, first_other, last_same, last_other, base, stop, stamps):
    fd = os.open(path, os.O_WRONLY)
    stamp = base
    # (first other, last same) -> (other, other) -> (same, other) -> (other, other) -> ...
    steps = [(size - 1, last_other), (0, first_same), (0, first_other), (size - 1, last_same)]
    try:
        while not stop.is_set():
            for offset, byte in steps:
                os.pwrite(fd, byte, offset)
                if stamps:
                    stamp += 1
                    os.utime(fd, ns=(stamp, stamp))
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vemo")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--option", default="-mc")
    parser.add_argument("--one-reader", action="store_true")
    parser.add_argument("--size", type=int, default=8 << 20)
    parser.add_argument("--clock-stamps", action="store_true")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="vemo-race-")
    try:
        partner, changing, *rest = make_pair(root, args.size)
        stop = threading.Event()
        writer = threading.Thread(target=rewrite_forever, args=(changing, args.size, *rest, stop, not args.clock_stamps))
        writer.start()
        command = [args.vemo, args.option, os.path.join(root, "a"), os.path.join(root, "b")]
        if args.one_reader:
            command = ["taskset", "-c", "0"] + command
        reported = 0
        try:
            for _ in range(args.runs):
                out = subprocess.run(command, capture_output=True, text=True).stdout
                if "same.bin" in out:
                    reported += 1
        finally:
            stop.set()
            writer.join()
        print(f"{args.option} {'one reader' if args.one_reader else 'many readers'}: "
              f"reported {reported} of {args.runs}")
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
