#!/usr/bin/env bash
# Benchmarks: the scan on the virtual PC, the scan of a million entries beside
# memmem and memchr, the door beside grep -ci, rg -Fic and a read() loop, the
# compiler's memory and speed beside a plain read, then the real door's CPU,
# latency and memory, each beside its baseline; the CPU of one key, the writes
# of a screen and the times of the idle watchdogs at a fast clock, and a
# hang-up to the exit.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/build/bench/scan_benchmark" --benchmark_filter='^BM_'
python3 "$top/bench/scan_ratios.py" "$top/build"
python3 "$top/bench/door_vs_grep.py" "$top/build"
"$top/scripts/install-deps.sh" bench
python3 "$top/bench/door_vs_ripgrep.py" "$top/build"
python3 "$top/bench/compiler_memory.py" "$top/build"
python3 "$top/bench/compiler_speed.py" "$top/build"
python3 "$top/bench/door_bench.py" "$top/build"
python3 "$top/bench/line_speed.py" "$top/build"
python3 "$top/bench/key_cpu.py" "$top/build"
python3 "$top/bench/write_counts.py" "$top/build/pathmere"
python3 "$top/bench/clock_rate_times.py" "$top/build/pathmere"
python3 "$top/bench/hangup_time.py" "$top/build/pathmere"
