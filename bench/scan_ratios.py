#!/usr/bin/env python3
"""Runs the million-entry scan benchmarks and shows each figure beside its
baselines from the same run: the scan's search alone and the whole scan on
the virtual PC, against memmem and memchr over the same 125 MB, and the
portable kernel forced on the same searches. Medians of
repeated runs; ratios above 1 mean faster than the baseline.

A cross build's benchmark runs under the emulator that PATHMERE_EMULATOR
names (as for the tests): there only the ratios mean anything.

usage: bench/scan_ratios.py BUILD_DIR [REPETITIONS]
"""
import json
import os
import shlex
import subprocess
import sys

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
REPETITIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
SEARCHES = ["NameMiss", "LocationMiss", "PhoneMiss", "NameBBS"]


def main():
    command = [*shlex.split(os.environ.get("PATHMERE_EMULATOR", "")),
               os.path.join(BUILD, "bench", "scan_benchmark"), "--benchmark_filter=^Million/",
               f"--benchmark_repetitions={REPETITIONS}", "--benchmark_report_aggregates_only=true",
               "--benchmark_format=json"]
    print("$", " ".join(command))
    report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    median = {}
    counts = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            median[run["run_name"]] = run["bytes_per_second"] / 1e9
            counts[run["run_name"]] = run.get("results", run.get("hits"))
    memchr = median["Million/Memchr"]
    reads = median["Million/DoorReadsOnly"]
    print(f"medians of {REPETITIONS} runs, GB/s over the same 125 MB; memchr {memchr:.2f}, "
          f"the door's reads alone {reads:.2f}")
    print(f"{'search':<14}{'results':>9}{'scan':>8}{'memmem':>8}{'scan/memmem':>13}"
          f"{'scan/memchr':>13}{'door':>8}{'door/memmem':>13}{'door/memchr':>13}")
    for search in SEARCHES:
        kernel = median[f"Million/Kernel/{search}"]
        memmem = median[f"Million/Memmem/{search}"]
        door = median[f"Million/Door/{search}"]
        results = int(counts[f"Million/Kernel/{search}"])
        print(f"{search:<14}{results:>9}{kernel:>8.2f}{memmem:>8.2f}{kernel / memmem:>13.2f}"
              f"{kernel / memchr:>13.2f}{door:>8.2f}{door / memmem:>13.2f}{door / memchr:>13.2f}")
    # The kernel of CPUs without SSE2 or AVX2, forced, beside the same baselines.
    print(f"{'portable':<14}{'results':>9}{'scan':>8}{'memmem':>8}{'scan/memmem':>13}"
          f"{'scan/memchr':>13}")
    for search in SEARCHES:
        portable = median.get(f"Million/Portable/{search}")
        if portable is None:
            continue
        memmem = median[f"Million/Memmem/{search}"]
        results = int(counts[f"Million/Portable/{search}"])
        print(f"{search:<14}{results:>9}{portable:>8.2f}{memmem:>8.2f}{portable / memmem:>13.2f}"
              f"{portable / memchr:>13.2f}")


if __name__ == "__main__":
    main()
