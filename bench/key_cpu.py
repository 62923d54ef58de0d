#!/usr/bin/env python3
"""CPU for one answered key: the door at its name prompt echoing one key at a
time over pipes, beside `cat` echoing one byte at a time over the same kind of
pipes, both measured from /proc in the same run.

usage: bench/key_cpu.py BUILD_DIR [--keys N] [--runs N]
Every figure is the median of N runs (5 by default)."""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_speed import Folder, Piped  # noqa: E402


def cpu_seconds(pid):
    # The scheduler's own count, in nanoseconds: finer than the clock ticks of /proc/PID/stat.
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def per_key(piped, keys, send, echo):
    """CPU seconds of the process per key, keys sent one at a time."""
    before = cpu_seconds(piped.process.pid)
    for i in range(keys):
        piped.send(send(i))
        piped.until(echo(i))
    return (cpu_seconds(piped.process.pid) - before) / keys


def door_run(build, folder, keys):
    door = Piped([os.path.join(build, "pathmere")], cwd=folder.path)
    door.until(b"to Quit:")
    door.send(b"n")
    door.until(b"> ")
    # Letters, then Escape wipes the line, so the field never fills.
    letters = b"abcdefghijklmnop"

    def send(i):
        return b"\x1b" if i % 17 == 16 else letters[i % 17:i % 17 + 1]

    def echo(i):
        return b"\b" if i % 17 == 16 else letters[i % 17:i % 17 + 1].upper()

    seconds = per_key(door, keys, send, echo)
    door.process.kill()
    door.close()
    return seconds


def cat_run(keys):
    cat = Piped(["cat"])
    seconds = per_key(cat, keys, lambda i: b"x", lambda i: b"x")
    cat.close()
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--keys", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    folder = Folder(400)
    try:
        door = statistics.median(door_run(build, folder, args.keys) for _ in range(args.runs))
        cat = statistics.median(cat_run(args.keys) for _ in range(args.runs))
    finally:
        folder.remove()
    print(f"CPU per answered key at the name prompt: median {door * 1e6:.1f} us of {args.runs} runs "
          f"of {args.keys} keys")
    print(f"CPU per byte echoed by cat over pipes: median {cat * 1e6:.1f} us "
          f"(door / cat = {door / cat:.1f})" if cat > 0 else "cat used no measurable CPU")


if __name__ == "__main__":
    main()
