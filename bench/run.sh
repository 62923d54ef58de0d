#!/usr/bin/env bash
# Benchmarks: the scan on the virtual PC, the scan of a million entries beside
# memmem and memchr, the door beside grep -ci, rg -Fic and a read() loop, the
# compiler's memory and speed beside a plain read, then the real door's CPU,
# latency and memory, each beside its baseline; the CPU of one key, the writes
# of a screen and the times of the idle watchdogs at a fast clock, a hang-up to
# the exit, a lone Escape's wipe and the tick each watchdog acts on, and years
# of a board's weekly nodelist job.
# Every bench runs, whatever an earlier one did; the end says which failed.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
failed=()
run() {
  echo "== $*" | sed "s|$top/||g"
  "$@" || failed+=("$(echo "$*" | sed "s|$top/||g")")
}
run "$top/build/bench/scan_benchmark" --benchmark_filter='^BM_'
run python3 "$top/bench/scan_ratios.py" "$top/build"
run python3 "$top/bench/door_vs_grep.py" "$top/build"
run "$top/scripts/install-deps.sh" bench
run python3 "$top/bench/door_vs_ripgrep.py" "$top/build"
run python3 "$top/bench/compiler_memory.py" "$top/build"
run python3 "$top/bench/compiler_speed.py" "$top/build"
run python3 "$top/bench/door_bench.py" "$top/build"
run python3 "$top/bench/line_speed.py" "$top/build"
run python3 "$top/bench/key_cpu.py" "$top/build"
run python3 "$top/bench/write_counts.py" "$top/build/pathmere"
run python3 "$top/bench/clock_rate_times.py" "$top/build/pathmere"
run python3 "$top/bench/hangup_time.py" "$top/build/pathmere"
run python3 "$top/bench/escape_wipe.py" "$top/build/pathmere" --tries 3
run python3 "$top/bench/watchdog_ticks.py" "$top/build/pathmere" --runs 2
run python3 "$top/bench/weekly_replay.py" "$top/build"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "${#failed[@]} bench(es) failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "every bench ran to its end"
