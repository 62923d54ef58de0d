#!/usr/bin/env python3
"""A NAME search that matches nothing over a million entries: the whole door
over pipes, from the Enter that ends the value to "[Q] to Quit. ", beside
`rg -Fic` and `grep -Fic` over the text of the same list and a read() loop
over the data file (bench/read_loop), on two lists: bench/door_vs_grep.py's
and bench/make_big_nodelist.py's. Every process is pinned to one CPU and the
runs alternate; a second build (a baseline) is measured in the same runs.
Also the read calls of a whole call that makes one such search, from its
start to the answer (/proc/PID/io's syscr).

usage: bench/door_vs_ripgrep.py BUILD_DIR [--baseline BUILD_DIR] [--runs N] [--cpu N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from door_bench import read_until
from door_vs_grep import MISS, write_list
from line_speed import door_info

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRIES = 1_000_000


def make_folder(root, name, write_text, compiler):
    folder = os.path.join(root, name)
    os.mkdir(folder)
    text = os.path.join(folder, "NODELIST.001")
    write_text(text)
    subprocess.run([compiler, "-q", "-o", os.path.join(folder, "QNL_DAT.BBS"), text], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(folder, "DORINFO1.DEF"), "wb") as f:
        f.write(door_info(60))
    return folder, text


def big_list(path):
    with open(path, "wb") as f:
        subprocess.run([sys.executable, os.path.join(HERE, "make_big_nodelist.py"), str(ENTRIES)],
                       stdout=f, check=True)


class Door:
    """A door at its field menu, ready for one search after another."""

    def __init__(self, binary, folder, pin):
        self.process = subprocess.Popen(pin + [binary], cwd=folder, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.out = self.process.stdout.fileno()
        read_until(self.out, b"to Quit:", timeout=30)

    def send(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.flush()

    def miss(self):
        """Seconds from the Enter to the answer, back at the field menu after."""
        self.send(b"n")
        read_until(self.out, b"> ")
        self.send(MISS.encode())
        read_until(self.out, MISS.upper().encode())
        start = time.monotonic()
        self.send(b"\r")
        received = read_until(self.out, b"[Q] to Quit. ", timeout=60)
        elapsed = time.monotonic() - start
        if b"NOTHING FOUND" not in received:
            raise RuntimeError("the search found something")
        self.send(b"\r")
        read_until(self.out, b"to Quit:")
        return elapsed

    def close(self):
        self.send(b"\r")
        read_until(self.out, b"[Q] to Quit. ")
        self.send(b"q")
        self.process.wait(timeout=10)


def read_calls(binary, folder):
    """Read calls of a call from its start to the answer of one search."""
    door = Door(binary, folder, [])
    door.send(b"n")
    read_until(door.out, b"> ")
    door.send(MISS.encode() + b"\r")
    read_until(door.out, b"[Q] to Quit. ", timeout=60)
    with open(f"/proc/{door.process.pid}/io") as f:
        calls = next(int(line.split()[1]) for line in f if line.startswith("syscr:"))
    door.send(b"q")
    door.process.wait(timeout=10)
    return calls


def timed_process(command, expected):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, check=False)
    elapsed = time.monotonic() - start
    if result.stdout.strip() != expected:
        raise RuntimeError(f"{command[0]} printed {result.stdout!r}")
    return elapsed


def measure(name, folder, text, builds, pin, runs, read_loop):
    data = os.path.join(folder, "QNL_DAT.BBS")
    size = str(os.path.getsize(data)).encode()
    doors = {label: Door(os.path.join(build, "pathmere"), folder, pin) for label, build in builds}
    # Each with what it prints: rg prints no count of nothing.
    others = {
        "rg -Fic": (pin + ["rg", "-Fic", MISS, text], b""),
        "grep -Fic": (pin + ["grep", "-Fic", MISS, text], b"0"),
        "read() loop": (pin + [read_loop, data], size),
    }
    samples = {label: [] for label in list(doors) + list(others)}
    try:
        for run in range(runs + 1):  # the first run warms the page cache
            for label, door in doors.items():
                elapsed = door.miss()
                if run:
                    samples[label].append(elapsed)
            for label, (command, expected) in others.items():
                elapsed = timed_process(command, expected)
                if run:
                    samples[label].append(elapsed)
    finally:
        for door in doors.values():
            door.close()
    medians = {label: statistics.median(values) for label, values in samples.items()}
    entries = os.path.getsize(data) // 125
    print(f"{name}: {entries} entries, {os.path.getsize(text) / 1e6:.1f} MB of text, "
          f"NAME {MISS!r}, medians of {runs} runs (ms, sorted runs in brackets)")
    for label, values in samples.items():
        runs_text = " ".join(f"{value * 1000:.1f}" for value in sorted(values))
        print(f"  {label:<22} {medians[label] * 1000:7.1f}  ({runs_text})")
    for label, _ in builds:
        door = medians[label]
        print(f"  {label}: {door / medians['rg -Fic']:.2f}x rg -Fic, "
              f"{door / medians['grep -Fic']:.2f}x grep -Fic, "
              f"{door / medians['read() loop']:.2f}x the read() loop")
    for label, build in builds:
        calls = read_calls(os.path.join(build, "pathmere"), folder)
        print(f"  {label}: {calls} read calls from the start of the call to the answer")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--baseline", help="another build, measured in the same runs")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1,
                        help="the CPU every measured process is pinned to")
    args = parser.parse_args()
    for tool in ("rg", "grep"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: scripts/install-deps.sh bench installs it")
    build = os.path.abspath(args.build)
    builds = [("door", build)]
    if args.baseline:
        builds.append(("baseline door", os.path.abspath(args.baseline)))
    pin = ["taskset", "-c", str(args.cpu)] if shutil.which("taskset") else []
    read_loop = os.path.join(build, "bench", "read_loop")
    compiler = os.path.join(build, "pathmere-nodelist")
    root = tempfile.mkdtemp(prefix="pathmere-bench-")
    try:
        for name, write_text in (("door_vs_grep.py's list", write_list),
                                 ("make_big_nodelist.py's list", big_list)):
            folder, text = make_folder(root, name.split("'")[0].split(".")[0], write_text,
                                       compiler)
            measure(name, folder, text, builds, pin, args.runs, read_loop)
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
