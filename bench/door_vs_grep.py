#!/usr/bin/env python3
"""The whole door over pipes on a million-entry nodelist, beside grep -ci over
the text of the same list: from the Enter that ends a NAME value that matches
nothing to the door's "Press [Enter] to Continue" question, against one
grep -ci for the same word. Medians of several runs, both warm in the page
cache; a ratio above 1 means the door is slower than grep.

usage: bench/door_vs_grep.py BUILD_DIR [RUNS]
"""
import os
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from door_bench import read_until
from line_speed import door_info

# Only when run: bench/door_vs_ripgrep.py borrows its list.
ARGUMENTS = sys.argv[1:] if __name__ == "__main__" else []
BUILD = os.path.abspath(ARGUMENTS[0] if ARGUMENTS else "build")
RUNS = int(ARGUMENTS[1]) if len(ARGUMENTS) > 1 else 7
ENTRIES = 1_000_000
MISS = "quixote"

ADJECTIVES = ["Amber", "Copper", "Silent", "Northern", "Crooked", "Velvet", "Iron", "Lantern",
              "Hollow", "Quiet", "Saffron", "Granite", "Willow", "Harbour", "Cobalt", "Ember"]
NOUNS = ["Kettle", "Outpost", "Lighthouse", "Relay", "Archive", "Workshop", "Tavern", "Signal",
         "Orchard", "Depot", "Exchange", "Cellar", "Junction", "Library", "Station", "Forge"]
TOWNS = ["Wrenford", "Ostmere", "Calloway Bay", "Pellham", "Dunmarrow", "Brightwater",
         "Fallowmere", "Kestrel Point", "Norhaven", "Elmsworth", "Harrowgate Vale", "Saltcombe"]
REGIONS = ["ON", "BC", "NS", "QC", "MB", "NB", "AB", "SK"]
PEOPLE = ["Tavi Orrin", "Orla Marlowe", "Brin Castell", "Cass Draycott", "Dara Pennow",
          "Fenna Blythe", "Gideon Corvin", "Hale Elstow", "Ines Farrow", "Kell Greaves"]
SPEEDS = ["2400", "9600", "14400", "19200", "28800", "33600"]


def write_list(path):
    """A made-up weekly list of ENTRIES nodes: zones of 250 nets of 200 nodes."""
    rng = random.Random(15)
    lines = [";A Benchmark nodelist of a million invented nodes", ";"]

    def line(keyword, number):
        name = f"{rng.choice(ADJECTIVES)} {rng.choice(NOUNS)}"
        if rng.randrange(6) == 0:
            name += " BBS"
        fields = [keyword, str(number), name, f"{rng.choice(TOWNS)} {rng.choice(REGIONS)}",
                  rng.choice(PEOPLE), f"1-{rng.randrange(200, 999)}-555-{rng.randrange(10000):04d}",
                  rng.choice(SPEEDS), "CM,XA,V34"]
        return ",".join(field.replace(" ", "_") for field in fields)

    count = 0
    zone = 0
    while count < ENTRIES:
        zone += 1
        lines.append(line("Zone", zone))
        count += 1
        for net in range(100, 350):
            if count >= ENTRIES:
                break
            lines.append(line("Host", net))
            count += 1
            for node in range(1, 200):
                if count >= ENTRIES:
                    break
                lines.append(line("", node))
                count += 1
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def door_misses(folder):
    door = subprocess.Popen([os.path.join(BUILD, "pathmere")], cwd=folder, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    out = door.stdout.fileno()

    def send(keys):
        door.stdin.write(keys)
        door.stdin.flush()

    samples = []
    try:
        read_until(out, b"to Quit:", timeout=30)
        run_searches(send, out, samples)
        door.wait(timeout=10)
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    return samples


def run_searches(send, out, samples):
    for run in range(RUNS + 1):
        send(b"n")
        read_until(out, b"> ")
        send(MISS.encode())
        read_until(out, MISS.upper().encode())
        start = time.monotonic()
        send(b"\r")
        received = read_until(out, b"[Q] to Quit. ", timeout=60)
        elapsed = time.monotonic() - start
        if b"NOTHING FOUND" not in received:
            raise RuntimeError("the search found something")
        if run > 0:  # the first one warms the page cache
            samples.append(elapsed)
        if run < RUNS:
            send(b"\r")
            read_until(out, b"to Quit:")
    send(b"q")


def grep_misses(text):
    samples = []
    for run in range(RUNS + 1):
        start = time.monotonic()
        result = subprocess.run(["grep", "-ci", MISS, text], stdout=subprocess.PIPE)
        elapsed = time.monotonic() - start
        if result.stdout.strip() != b"0":
            raise RuntimeError("grep found something")
        if run > 0:
            samples.append(elapsed)
    return samples


def main():
    folder = tempfile.mkdtemp(prefix="pathmere-bench-")
    try:
        text = os.path.join(folder, "NODELIST.001")
        write_list(text)
        start = time.monotonic()
        subprocess.run([os.path.join(BUILD, "pathmere-nodelist"), "-o",
                        os.path.join(folder, "QNL_DAT.BBS"), text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        compile_seconds = time.monotonic() - start
        entries = os.path.getsize(os.path.join(folder, "QNL_DAT.BBS")) // 125
        with open(os.path.join(folder, "DORINFO1.DEF"), "wb") as f:
            f.write(door_info(60))

        door_samples = door_misses(folder)
        grep_samples = grep_misses(text)
        door = statistics.median(door_samples)
        grep = statistics.median(grep_samples)
        print(f"list: {entries} entries, {os.path.getsize(text) / 1e6:.1f} MB of text, "
              f"compiled in {compile_seconds:.2f} s")
        print(f"NAME {MISS!r}, medians of {RUNS} runs:")
        def runs(samples):
            return " ".join(f"{sample * 1000:.0f}" for sample in sorted(samples))

        print(f"  door over pipes, Enter to the end: {door * 1000:.1f} ms  ({runs(door_samples)})")
        print(f"  grep -ci over the text list:       {grep * 1000:.1f} ms  ({runs(grep_samples)})")
        print(f"  door / grep: {door / grep:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
