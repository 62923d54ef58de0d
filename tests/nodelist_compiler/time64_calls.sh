#!/bin/sh
# On a 32-bit system built with 64-bit time_t, no program calls a C library
# function in its form for 32-bit times: one that glibc also has as __NAME64,
# __NAME_time64 or __NAME64_r (for NAME_r). Such a call reads the program's
# 64-bit times wrongly. Takes nm, the C library and the programs.
nm=$1
libc=$2
shift 2
exported=$("$nm" -D --defined-only "$libc" | awk '{ sub(/@.*/, "", $3); print $3 }')
status=0
for program in "$@"; do
  for name in $("$nm" -D --undefined-only "$program" | awk '$2 ~ /@GLIBC_/ { sub(/@.*/, "", $2); print $2 }'); do
    for time64 in "__${name}64" "__${name}_time64" "__${name%_r}64_r"; do
      if printf '%s\n' "$exported" | grep -qx "$time64"; then
        echo "$(basename "$program") calls $name, for 32-bit times; the 64-bit one is $time64" >&2
        status=1
      fi
    done
  done
done
exit $status
