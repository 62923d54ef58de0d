#!/usr/bin/env bash
# Benchmarks: the scan on the virtual PC, the compiler's memory and speed, then
# the real door's CPU, latency and memory.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/build/bench/scan_benchmark"
python3 "$top/bench/compiler_memory.py" "$top/build"
python3 "$top/bench/compiler_speed.py" "$top/build"
python3 "$top/bench/door_bench.py" "$top/build"
