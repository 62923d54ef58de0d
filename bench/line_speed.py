#!/usr/bin/env python3
"""How long a caller waits for each screen, over pipes on loopback, beside
`cat` over the same kind of pipes; idle CPU of one door and of 200; peak
memory over 50 searches; system calls of one scan.

usage: bench/line_speed.py BUILD_DIR [--runs N] [--idle SECONDS] [--doors N]
                          [--skip-listing] [--idle-only]
Every figure is the median of N runs (5 by default)."""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from nodelist_entry import entry  # noqa: E402


def nodelist(count):
    return b"".join(entry(1, 100 + i // 200, i % 200 + 1, b"Relay %05d" % i, b"Tilbury ON",
                          b"1-519-555-%04d" % (i % 10000)) for i in range(count))


def door_info(minutes=600):
    """The benches' DORINFO1.DEF: a caller on COM1 with `minutes` left."""
    lines = ["Bench Board", "Bench", "Sysop", "COM1", "38400", "0", "Bench", "Caller", "Here",
             "0", "10", str(minutes)]
    return "".join(line + "\r\n" for line in lines).encode()


class Folder:
    def __init__(self, entries, minutes=600):
        self.path = tempfile.mkdtemp(prefix="pathmere-bench-")
        with open(os.path.join(self.path, "DORINFO1.DEF"), "wb") as f:
            f.write(door_info(minutes))
        with open(os.path.join(self.path, "QNL_DAT.BBS"), "wb") as f:
            f.write(nodelist(entries))

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Piped:
    """A program on two pipes: what it writes is read as it comes."""

    def __init__(self, command, cwd=None):
        self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = self.process.stdout.fileno()
        self.received = bytearray()
        self.seen = 0  # what the last wait consumed

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def until(self, text, count=1, timeout=60.0):
        """Reads until `text` has come `count` times after what was read before."""
        deadline = time.monotonic() + timeout
        while self.received.count(text, self.seen) < count:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.out], [], [], max(0.0, left))
            if not ready:
                raise RuntimeError(f"no {text!r} in time; got {bytes(self.received[-200:])!r}")
            chunk = os.read(self.out, 1 << 16)
            if not chunk:
                raise RuntimeError(f"closed before {text!r}")
            self.received += chunk
        at = self.seen
        for _ in range(count):
            at = self.received.index(text, at) + len(text)
        self.seen = at

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def timed(action):
    start = time.perf_counter()
    action()
    return (time.perf_counter() - start) * 1000.0


def door_steps(build, folder):
    """One call: each step of the table, in milliseconds."""
    steps = {}
    start = time.perf_counter()
    door = Piped([os.path.join(build, "pathmere")], cwd=folder.path)
    door.until(b"to Quit:")
    steps["start to the field menu"] = (time.perf_counter() - start) * 1000.0
    steps["N to the name prompt"] = timed(lambda: (door.send(b"n"), door.until(b"> ")))
    typed = b"relay0000000000000"[:19]
    steps["19 typed-ahead keys to their echo"] = timed(
        lambda: (door.send(typed), door.until(typed.upper())))
    door.send(b"\x1b")  # wipe the line
    door.until(b"\b" * len(typed))
    door.send(b"rel")
    door.until(b"REL")
    steps["Enter to the first page"] = timed(lambda: (door.send(b"\r"), door.until(b"More (Y/n)? ")))
    steps["Y to the next page"] = timed(lambda: (door.send(b"y"), door.until(b"More (Y/n)? ")))
    door.send(b"n")
    door.until(b"[Q] to Quit. ")
    door.send(b"q")
    door.close()
    return steps


def cat_round_trip():
    """The baseline: a byte through `cat` over the same kind of pipes."""
    cat = Piped(["cat"])
    samples = []
    for _ in range(20):
        samples.append(timed(lambda: (cat.send(b"x"), cat.until(b"x"))))
    cat.close()
    return statistics.median(samples)


def full_listing(build, entries):
    """Every entry listed, each page answered as soon as it appears."""
    folder = Folder(entries)
    try:
        door = Piped([os.path.join(build, "pathmere")], cwd=folder.path)
        door.until(b"to Quit:")
        door.send(b"n")
        door.until(b"> ")
        door.send(b"relay\r")
        pages = 0
        start = time.perf_counter()
        while True:
            while b"More (Y/n)? " not in door.received[door.seen:] and \
                    b"[Q] to Quit. " not in door.received[door.seen:]:
                ready, _, _ = select.select([door.out], [], [], 60)
                if not ready:
                    raise RuntimeError("listing stalled")
                door.received += os.read(door.out, 1 << 16)
            more = door.received.find(b"More (Y/n)? ", door.seen)
            if more < 0:
                break
            door.seen = more + 12
            pages += 1
            door.send(b"y")
        elapsed = (time.perf_counter() - start) * 1000.0
        listing = bytes(door.received)
        door.send(b"q")
        door.close()
    finally:
        folder.remove()
    # The baseline: the same bytes through cat over the same kind of pipes.
    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    cat_ms = timed(lambda: (cat.stdin.write(listing), cat.stdin.close(), cat.wait()))
    return pages, elapsed, cat_ms


def two_keys(build, folder):
    """The second of two keys sent in one write, against one key alone."""
    door = Piped([os.path.join(build, "pathmere")], cwd=folder.path)
    door.until(b"to Quit:")
    door.send(b"n")
    door.until(b"> ")
    single, double = [], []
    for i in range(20):
        single.append(timed(lambda: (door.send(b"a"), door.until(b"A"))))
        double.append(timed(lambda: (door.send(b"bc"), door.until(b"BC"))))
        door.send(b"\x1b")
        door.until(b"\b\b\b")
    door.send(b"\r")
    door.until(b"[Q] to Quit. ")
    door.send(b"q")
    door.close()
    return statistics.median(single), statistics.median(double), max(double)


def cpu_seconds(pid):
    # The scheduler's own count, in nanoseconds: a few hundred idle doors use
    # far less than one clock tick of /proc/PID/stat each.
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def cpu_of(processes):
    return sum(cpu_seconds(p.pid) for p in processes)


def wakeups(pid):
    """Times the process has gone to sleep and woken again."""
    with open(f"/proc/{pid}/status") as f:
        return sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)


def idle_cpu(build, folder, doors, seconds):
    """Doors at the field menu for `seconds`, beside as many processes that do
    nothing but wake at every tick: the CPU of each group in % of one core,
    and the doors' wake-ups per door and minute."""
    sleeper = os.path.join(build, "bench", "tick_sleeper")
    running, sleepers = [], []
    for _ in range(doors):
        running.append(Piped([os.path.join(build, "pathmere")], cwd=folder.path))
        if os.path.exists(sleeper):
            sleepers.append(subprocess.Popen([sleeper], stdin=subprocess.PIPE))
    for door in running:
        door.until(b"to Quit:")
    time.sleep(2)
    doors_before = cpu_of(d.process for d in running)
    wakes_before = sum(wakeups(d.process.pid) for d in running)
    sleepers_before = cpu_of(sleepers)
    time.sleep(seconds)
    door_cpu = (cpu_of(d.process for d in running) - doors_before) / seconds * 100.0
    wakes = (sum(wakeups(d.process.pid) for d in running) - wakes_before) / doors / seconds * 60.0
    sleeper_cpu = (cpu_of(sleepers) - sleepers_before) / seconds * 100.0 if sleepers else None
    for door in running:
        door.process.kill()
        door.close()
    for process in sleepers:
        process.kill()
        process.wait()
    return door_cpu, sleeper_cpu, wakes


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def memory_over_searches(build, searches):
    folder = Folder(40000)
    try:
        door = Piped([os.path.join(build, "pathmere")], cwd=folder.path)
        peaks = []
        for _ in range(searches):
            door.until(b"to Quit:")
            door.send(b"l")
            door.until(b"> ")
            door.send(b"tilbury\r")
            door.until(b"More (Y/n)? ")
            door.send(b"n")
            door.until(b"[Q] to Quit. ")
            peaks.append(peak_kib(door.process.pid))
            door.send(b"\r")
        door.until(b"to Quit:")
        door.send(b"\r")
        door.until(b"[Q] to Quit. ")
        door.send(b"q")
        door.close()
        return peaks[0], peaks[-1]
    finally:
        folder.remove()


def scan_system_calls(build, entries):
    """System calls of one LOCATION search that lists nothing, under strace."""
    if shutil.which("strace") is None:
        return None
    folder = Folder(entries)
    log = os.path.join(folder.path, "strace.txt")
    try:
        door = Piped(["strace", "-f", "-qq", "-o", log, os.path.join(build, "pathmere")],
                     cwd=folder.path)
        door.until(b"to Quit:")
        door.send(b"l")
        door.until(b"> ")
        door.send(b"nowhere\r")
        mark = len(open(log).readlines())
        door.until(b"[Q] to Quit. ")
        time.sleep(0.2)
        calls = open(log).readlines()[mark:]
        door.send(b"q")
        door.close()
        reads = sum(1 for call in calls if " read(" in call or call.startswith("read("))
        return len(calls), reads
    finally:
        folder.remove()


def idle_figures(build, folder, args):
    for count in (1, args.doors):
        door_cpu, floor, wakes = idle_cpu(build, folder, count, args.idle)
        line = (f"{count} door(s) idle at the field menu for {args.idle:.0f} s: {door_cpu:.3f} %"
                f" of one core, {wakes:.1f} wake-ups a door and minute")
        if floor is not None:
            line += f"; as many processes that only wake at every tick: {floor:.3f} %"
        print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--doors", type=int, default=200)
    parser.add_argument("--skip-listing", action="store_true")
    parser.add_argument("--idle-only", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    folder = Folder(400)
    if args.idle_only:
        try:
            idle_figures(build, folder, args)
        finally:
            folder.remove()
        return 0

    try:
        runs = [door_steps(build, folder) for _ in range(args.runs)]
        baseline = statistics.median(cat_round_trip() for _ in range(args.runs))
        print(f"baseline: a byte through cat over pipes and back: {baseline:.3f} ms")
        for step in runs[0]:
            median = statistics.median(run[step] for run in runs)
            print(f"{step}: median {median:.2f} ms of {args.runs} calls"
                  f" ({median / baseline:.0f} x the cat round trip)")
        single, double, worst = two_keys(build, folder)
        print(f"one key to its echo: median {single:.3f} ms; two keys in one write to both "
              f"echoes: median {double:.3f} ms, worst {worst:.3f} ms")
        idle_figures(build, folder, args)
    finally:
        folder.remove()

    if not args.skip_listing:
        results = [full_listing(build, 32767) for _ in range(max(1, args.runs // 2))]
        pages = results[0][0]
        total = statistics.median(r[1] for r in results)
        cat_ms = statistics.median(r[2] for r in results)
        print(f"listing all 32767 entries: {pages} pages in {total:.0f} ms, "
              f"{total / pages:.3f} ms a page with its answer; cat of the same bytes "
              f"through a pipe: {cat_ms:.1f} ms")

    first, last = memory_over_searches(build, 50)
    print(f"peak memory after the first search of 40,000 entries: {first} KiB; after 50: {last} KiB "
          f"(+{last - first} KiB)")
    calls = scan_system_calls(build, 32767)
    if calls:
        blocks = (32767 + 149) // 150
        print(f"one LOCATION search over 32767 entries ({blocks} blocks): {calls[0]} system calls, "
              f"{calls[1]} of them reads ({calls[0] / blocks:.2f} a block)")


if __name__ == "__main__":
    sys.exit(main())
