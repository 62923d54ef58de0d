#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -eu
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev libtelnet-dev libzip-dev libseccomp-dev tmux python3)
# make clang: clang; make fuzz: clang with libFuzzer and the sanitizers' runtime.
[ "${1:-}" = clang ] && packages+=(clang-14)
[ "${1:-}" = fuzz ] && packages+=(clang-14 libclang-rt-14-dev)
# make bench: ripgrep, a baseline of the door's search.
[ "${1:-}" = bench ] && packages+=(ripgrep)
# make package: dpkg-shlibdeps finds the package's dependencies, file tells it
# which files are programs; lintian checks the package as Debian's tools do
# (tests/package/check_deb.sh runs it).
[ "${1:-}" = package ] && packages+=(dpkg-dev file lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
