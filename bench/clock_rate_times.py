#!/usr/bin/env python3
"""When a door left idle warns, hangs up, runs out of time and exits, in the
door's seconds, on a clock sped up by PATHMERE_CLOCK_RATE: one build beside
another, so a change in how the door waits shows as a change of times.

usage: bench/clock_rate_times.py BINARY [BINARY...] [--rate R] [--runs N]
Every figure is the median of N runs (3 by default), in the door's seconds
from its first screen."""
import argparse
import os
import select
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_speed import Folder  # noqa: E402

EVENTS = {
    "inactivity warning": b"**** Warning - inactivity",
    "inactivity hang-up": b"**** User inactivity time out",
    "time limit": b"TIME LIMIT EXCEEDED",
}


def one_run(binary, minutes, rate):
    """Door seconds from the first screen to each event and to the exit."""
    folder = Folder(400, minutes)
    try:
        env = dict(os.environ, PATHMERE_CLOCK_RATE=str(rate))
        process = subprocess.Popen([binary], cwd=folder.path, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        out = process.stdout.fileno()
        received = bytearray()
        times = {}
        start = None
        while True:
            ready, _, _ = select.select([out], [], [], 120)
            if not ready:
                raise RuntimeError("the door said nothing for 2 minutes")
            chunk = os.read(out, 1 << 16)
            now = time.monotonic()
            if not chunk:
                times["exit"] = now
                break
            received += chunk
            if start is None and b"to Quit:" in received:
                start = now
            for name, text in EVENTS.items():
                if name not in times and text in received:
                    times[name] = now
        process.wait()
        return {name: (at - start) * rate for name, at in times.items()}
    finally:
        folder.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--rate", type=float, default=20.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    # An idle caller with time to spare is hung up on; one with a minute
    # left runs out of time first.
    for minutes in (600, 1):
        print(f"door idle at the field menu, {minutes} minute(s) allowed, clock x{args.rate:g}:")
        for binary in map(os.path.abspath, args.binaries):
            runs = [one_run(binary, minutes, args.rate) for _ in range(args.runs)]
            names = [n for n in list(EVENTS) + ["exit"] if all(n in r for r in runs)]
            # The kit counts whole seconds from its start, so each figure
            # spreads over about a second with the start's phase; the range
            # shows it.
            figures = ", ".join(
                f"{n} {statistics.median(r[n] for r in runs):.2f} s"
                f" ({min(r[n] for r in runs):.2f}-{max(r[n] for r in runs):.2f})" for n in names)
            print(f"  {binary}: {figures}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
