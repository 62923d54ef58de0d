#!/usr/bin/env bash
# quietly.sh WHAT COMMAND...: runs a build with its output held back, showing
# one line, "WHAT...", with the build's progress, and the output only when
# the command fails.
set -u
what=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/pathmere-quietly.XXXXXX")
shower=
trap '[ -z "$shower" ] || kill "$shower" 2>/dev/null; rm -f "$log"' EXIT
if [ -t 2 ]; then
  # On a terminal the line is rewritten once a second with the number of
  # files compiled so far (make's percentages start again at each target).
  # The build itself runs in the foreground, so that Ctrl-C stops it.
  (
    while :; do
      compiled=$(grep -c 'Building CXX object' "$log")
      printf '\r%s... %s files compiled' "$what" "$compiled" >&2
      sleep 1
    done
  ) &
  shower=$!
else
  echo "$what..." >&2
fi
"$@" >"$log" 2>&1
status=$?
if [ -n "$shower" ]; then
  kill "$shower" 2>/dev/null
  wait "$shower" 2>/dev/null
  shower=
  printf '\r\033[K' >&2
fi
if [ "$status" -eq 0 ]; then
  echo "$what: done." >&2
else
  echo "$what: failed; its output:" >&2
  cat "$log" >&2
fi
exit "$status"
