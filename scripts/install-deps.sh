#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Takes what is built: nothing for make test, or clang, fuzz, bench, package,
# or a cross build for an ARM board: arm64, armhf, package-arm64, package-armhf.
set -eu
# The libraries the build links; a cross build needs them for the board too,
# each as PACKAGE:ARCH, from Debian's archive for that architecture.
target_libraries=(libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libtelnet-dev
  libzip-dev libseccomp-dev)
packages=(cmake g++ make pkg-config "${target_libraries[@]}" tmux python3)
what=${1:-}
arch=
case $what in
  arm64 | package-arm64) arch=arm64 ;;
  armhf | package-armhf) arch=armhf ;;
esac
# make clang: clang; make fuzz: clang with libFuzzer and the sanitizers' runtime.
[ "$what" = clang ] && packages+=(clang-14)
[ "$what" = fuzz ] && packages+=(clang-14 libclang-rt-14-dev)
# make bench: ripgrep, a baseline of the door's search.
[ "$what" = bench ] && packages+=(ripgrep)
# make package: dpkg-shlibdeps finds the package's dependencies, file tells it
# which files are programs; lintian checks the package as Debian's tools do
# (tests/package/check_deb.sh runs it).
case $what in package | package-*) packages+=(dpkg-dev file lintian) ;; esac
# A cross build: Debian's cross toolchain, qemu-user to run what it built,
# and the libraries for the board.
if [ -n "$arch" ]; then
  packages+=("crossbuild-essential-$arch" qemu-user-static)
  for library in "${target_libraries[@]}"; do packages+=("$library:$arch"); done
fi

native=$(dpkg --print-architecture)
# Installed for this machine (or for every architecture); PACKAGE:ARCH for
# that architecture only. Without the qualifier dpkg-query also answers for a
# board's copy of a library, which this machine's build cannot use.
installed() {
  case $1 in
    *:*) dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$' ;;
    *) dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
      grep -Eq "^install ok installed ($native|all)$" ;;
  esac
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# A board's libraries come from its architecture's part of the archive,
# which dpkg must be told of once.
add_architecture=
if [ -n "$arch" ] && [ "$arch" != "$native" ] &&
  ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  add_architecture=$arch
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$add_architecture" ]; then
    echo "Adding the architecture $add_architecture to dpkg, for its libraries"
    dpkg --add-architecture "$add_architecture"
  fi
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  [ -n "$add_architecture" ] && echo "Run: sudo dpkg --add-architecture $add_architecture" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
