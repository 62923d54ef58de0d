#!/usr/bin/env bash
# Checks the Debian package that make package built, unpacked into a scratch
# folder: its control fields, its files where a sysop looks for them, and its
# programs run from it (the compiler on the packaged sample, the door in local
# mode and over pipes), and lintian on it. Takes the .deb's path, or the
# architecture of a cross-built package (arm64, armhf: build-package-ARCH/),
# or finds this machine's in build-package/. A package for another processor
# is checked the same way, its programs run under qemu-user.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(pathmere VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
# The package's version is the latest entry of its changelog: VERSION-REVISION.
package_version=$(sed -n '1s/^pathmere (\([^)]*\)).*/\1/p' "$top/doc/debian/changelog")
native=$(dpkg --print-architecture)
case ${1:-} in
  "") deb=$top/build-package/pathmere_${package_version}_$native.deb ;;
  *.deb) deb=$1 ;;
  *) deb=$top/build-package-$1/pathmere_${package_version}_$1.deb ;;
esac
# The architecture the file's name gives, as Debian names its packages.
arch=${deb##*_}
arch=${arch%.deb}
# The programs' processor as file(1) describes it, and what runs them here.
emulator=()
case $arch in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  armhf) machine="ARM, EABI5" ;;
  *)
    echo "package: $deb: no architecture this script knows (amd64, arm64, armhf)" >&2
    exit 1
    ;;
esac
if [ "$arch" != "$native" ]; then
  case $arch in
    arm64) emulator=(qemu-aarch64-static) ;;
    armhf) emulator=(qemu-arm-static) ;;
    *)
      echo "package: no emulator for $arch on this $native machine" >&2
      exit 1
      ;;
  esac
fi
run() { "${emulator[@]}" "$@"; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pathmere-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
if ! dpkg-deb -x "$deb" "$root"; then
  echo "package: cannot unpack $deb" >&2
  exit 1
fi

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok      $what"
  else
    failed=$((failed + 1))
    echo "FAILED  $what"
  fi
}
field() { dpkg-deb -f "$deb" "$1"; }
matches() { grep -Eq "$2" <<<"$1"; }

depends=$(field Depends)
echo "Depends: $depends"
# Debian's 64-bit time transition renamed some libraries with a t64 suffix.
for library in libncursesw6 libtelnet2 libzip4 libseccomp2; do
  check "depends on $library" matches "$depends" "(^|, )$library(t64)? *(\(|,|$)"
done
# Each dependency is met by a package installed for the package's own
# architecture: dpkg-shlibdeps read the board's libraries, not this machine's.
met_for_arch() {
  local dependencies dependency name operator wanted have
  IFS=, read -ra dependencies <<<"$depends"
  for dependency in "${dependencies[@]}"; do
    read -r name operator wanted <<<"${dependency//[()]/ }"
    have=$(dpkg-query -W -f='${Status} ${Version}' "$name:$arch" 2>/dev/null)
    if [ "${have% *}" != "install ok installed" ]; then
      echo "        $name is not installed for $arch"
      return 1
    fi
    have=${have##* }
    if [ -n "$operator" ] && ! dpkg --compare-versions "$have" "$operator" "$wanted"; then
      echo "        $name:$arch is $have, not $operator $wanted"
      return 1
    fi
  done
}
check "architecture $arch, as its file's name says" test "$(field Architecture)" = "$arch"
check "the dependencies are those of $arch's libraries" met_for_arch
check "version $package_version, of $version" test "$(field Version)" = "$package_version" \
  -a "${package_version%-*}" = "$version"
check "maintainer, section, priority and description" \
  test -n "$(field Maintainer)" -a -n "$(field Section)" -a -n "$(field Priority)" \
  -a -n "$(field Description)"

doc=$root/usr/share/doc/pathmere
for file in usr/share/man/man1/pathmere.1.gz usr/share/man/man1/pathmere-nodelist.1.gz \
  usr/share/doc/pathmere/README.md usr/share/doc/pathmere/copyright \
  usr/share/doc/pathmere/changelog.Debian.gz usr/share/pathmere/NODELIST.365; do
  check "/$file" test -s "$root/$file"
done
for page in pathmere pathmere-nodelist; do
  check "man $page finds its page" sh -c \
    "MANPATH='$root/usr/share/man' man -P cat $page 2>/dev/null | grep -q '^NAME'"
done
# The copyright file: Debian's machine-readable format, with LICENSE's holder
# and, as the last paragraph's text, LICENSE's terms indented as the format has.
copyright_is_license() {
  local copyright=$doc/copyright holder
  holder=$(sed -n 's/^Copyright (c) //p' "$top/LICENSE")
  head -1 "$copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    grep -qxF "Copyright: $holder" "$copyright" &&
    cmp -s <(sed -n '/^Permission/,$p' "$top/LICENSE" | sed 's/^$/./; s/^/ /') \
      <(awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
        "$copyright")
}
check "copyright: Debian's format, LICENSE's holder and terms" copyright_is_license

for program in pathmere pathmere-nodelist; do
  described=$(file -b "$root/usr/bin/$program")
  check "$program is a stripped PIE for $arch" matches "$described" \
    "pie executable, $machine.*, stripped$"
done

check "pathmere --version" test "$(run "$root/usr/bin/pathmere" --version)" = "pathmere $version"
summary=$(run "$root/usr/bin/pathmere-nodelist" -o "$scratch/QNL_DAT.BBS" \
  "$root/usr/share/pathmere/NODELIST.365")
echo "$summary"
entries=$(sed -n 's/^[^:]*: \([0-9]*\) entries .*/\1/p' <<<"$summary")
check "pathmere-nodelist compiles the sample: its entries, 125 bytes each" \
  test -n "$entries" -a "$entries" -gt 0 -a "$(stat -c %s "$scratch/QNL_DAT.BBS")" \
  = "$((entries * 125))"

# The end-to-end suites that run the door on the sample and in local mode on
# the sysop's console, on the packaged programs and sample.
(
  cd "$top/tests/e2e" &&
    PYTHONDONTWRITEBYTECODE=1 PATHMERE_BINARY="$root/usr/bin/pathmere" \
      PATHMERE_EMULATOR="${emulator[*]}" PATHMERE_TIME_SCALE=$((${#emulator[@]} ? 10 : 1)) \
      PATHMERE_COMPILER="$root/usr/bin/pathmere-nodelist" \
      PATHMERE_SAMPLE="$root/usr/share/pathmere/NODELIST.365" \
      python3 -m unittest -q test_door.SampleList test_door.SysopConsole
) >"$scratch/e2e.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "$scratch/e2e.log"
check "the packaged door finds every sample node and shows its banner in local mode" \
  test "$status" -eq 0

# Debian's own check of the package: no error, and no warning that the
# package's overrides do not explain.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1
  status=$?
  # Lintian says this of every run as root (CI's containers).
  grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.log"
  check "lintian: no error or warning" test "$status" -eq 0
else
  failed=$((failed + 1))
  echo "FAILED  lintian is not installed (scripts/install-deps.sh package installs it)"
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
