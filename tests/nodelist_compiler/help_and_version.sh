#!/bin/sh
# Both programs' --help fits a 79-column terminal, and their --version lines
# have the one form: "NAME VERSION". Takes the door's and the compiler's paths;
# a cross build's programs run under the emulator that PATHMERE_EMULATOR names.
run() {
  # shellcheck disable=SC2086 # the emulator's command and options, split
  ${PATHMERE_EMULATOR:-} "$@"
}
status=0
for program in "$1" "$2"; do
  name=$(basename "$program")
  wide=$(run "$program" --help | awk 'length($0) > 79 { print NR ": " $0 }')
  if [ -n "$wide" ]; then
    echo "$name --help: lines wider than 79 columns:" >&2
    echo "$wide" >&2
    status=1
  fi
  version=$(run "$program" --version)
  case $version in
    "$name "[0-9]*.[0-9]*) ;;
    *) echo "$name --version: '$version', not '$name VERSION'" >&2; status=1 ;;
  esac
done
door=$(run "$1" --version)
compiler=$(run "$2" --version)
if [ "${door#* }" != "${compiler#* }" ]; then
  echo "the versions differ: '$door' and '$compiler'" >&2
  status=1
fi
exit $status
