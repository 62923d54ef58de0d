#!/usr/bin/env python3
"""Time and peak memory of the nodelist compiler on a large list, beside plain
reads of the same list in the same run: `cat LIST > /dev/null` and `wc -l
LIST`, and beside `cp` of the data file it makes (what writing its output
costs alone). The runs are interleaved, so all see the same machine; each
figure is the median of RUNS.

usage: bench/compiler_speed.py BUILD_DIR [ENTRIES] [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ENTRIES = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 7
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPILER = os.path.join(BUILD, "pathmere-nodelist")
LAUNCHER = os.path.join(BUILD, "bench", "peak_memory")


def seconds(command, **streams):
    """Wall time, and the CPU time in the program and in the kernel for it."""
    start = time.perf_counter()
    child = subprocess.Popen(command, **streams)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{command[0]} failed")
    return time.perf_counter() - start, usage.ru_utime, usage.ru_stime


def main():
    with tempfile.TemporaryDirectory(prefix="pathmere-bench-") as folder:
        nodelist = os.path.join(folder, "NODELIST.001")
        with open(nodelist, "wb") as out:
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_big_nodelist.py"),
                            str(ENTRIES)], stdout=out, check=True)
        data = os.path.join(folder, "QNL_DAT.BBS")
        copy = os.path.join(folder, "COPY.BBS")
        compile_command = [COMPILER, "-q", "-o", data, nodelist]
        subprocess.run(compile_command, check=True)  # the list and the old data file in the cache
        shown = {"cat LIST > /dev/null": [], "wc -l LIST": [], "cp DATA COPY": [],
                 "pathmere-nodelist -q -o DATA LIST": []}
        peaks = []
        for _ in range(RUNS):
            shown["cat LIST > /dev/null"].append(
                seconds(["cat", nodelist], stdout=subprocess.DEVNULL))
            shown["wc -l LIST"].append(seconds(["wc", "-l", nodelist], stdout=subprocess.DEVNULL))
            shown["cp DATA COPY"].append(seconds(["cp", data, copy]))
            shown["pathmere-nodelist -q -o DATA LIST"].append(seconds(compile_command))
            run = subprocess.run([LAUNCHER] + compile_command, stdout=subprocess.PIPE, text=True,
                                 check=True)
            peaks.append(int(run.stdout))
        size = os.path.getsize(nodelist)
        medians = {name: [statistics.median(run[i] for run in runs) for i in range(3)]
                   for name, runs in shown.items()}
        read = medians["cat LIST > /dev/null"][0]
        lines = medians["wc -l LIST"][0]
        print(f"nodelist compiler, {ENTRIES} entries ({size / 1e6:.1f} MB of text, "
              f"{os.path.getsize(data) / 1e6:.1f} MB of data file); medians of {RUNS} runs")
        print(f"  {'':36s} {'wall':>8s}     {'':16s}  {'':13s}  {'user':>6s} {'system':>6s}")
        for name, (wall, user, system) in medians.items():
            print(f"  {name:36s} {wall * 1000:8.1f} ms  = {wall / read:5.1f} x cat,"
                  f" {wall / lines:5.1f} x wc -l  {user * 1000:6.1f} {system * 1000:6.1f} ms")
        peak = statistics.median(peaks) * 1024
        print(f"  peak memory of the compiler          {peak / 2**20:8.1f} MiB"
              f" = {peak / size:.2f} x the list's size")


if __name__ == "__main__":
    main()
