#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer (and ASan, UBSan) into
# build-fuzz/, then runs each for FUZZ_SECONDS (default 120) on a copy of its
# seed corpus. What a target finds goes to build-fuzz/findings/; the tree's
# corpus is only read. FUZZ_JOBS (default 1) runs that many targets side by
# side, each on one core; their lines come as they finish. FUZZ_TARGETS
# (names, blank-separated) runs only those. Exits 1 when a target crashed or
# leaked.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-120}
jobs=${FUZZ_JOBS:-1}
case "$jobs" in
  '' | *[!0-9]* | 0)
    echo "fuzz.sh: FUZZ_JOBS must be a whole number from 1, not '$jobs'" >&2
    exit 2
    ;;
esac
"$top/scripts/install-deps.sh" fuzz
cxx=$(command -v clang++-14 || command -v clang++)
build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPATHMERE_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DPATHMERE_BENCH=OFF -DPATHMERE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Runs one target and prints its line: the name first when the targets run
# one at a time, the line whole when they run side by side, so that lines
# never mix. Fails when the target found something.
run_target() {
  local name=$1 corpus=$2 whole=$3
  local target="$build/tests/fuzz/${name}_fuzz"
  local work="$build/corpus/$name"
  local findings="$build/findings/$name"
  local result
  mkdir -p "$work" "$findings"
  local line
  line=$(printf '%-16s %4s s: ' "$name" "$seconds")
  if [ "$whole" = no ]; then
    printf '%s' "$line"
    line=
  fi
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" "$work" "$corpus" >"$findings/log.txt" 2>&1; then
    result=$(grep -E '^#[0-9]+.*DONE' "$findings/log.txt" | tail -1 || echo done)
    printf '%s%s\n' "$line" "$result"
  else
    printf '%s%s\n' "$line" "FOUND SOMETHING: see $findings"
    return 1
  fi
}

failed=0
running=0
for corpus in "$top"/tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -x "$build/tests/fuzz/${name}_fuzz" ] || continue
  [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]] || continue
  if [ "$jobs" -eq 1 ]; then
    run_target "$name" "$corpus" no || failed=1
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$name" "$corpus" yes &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
