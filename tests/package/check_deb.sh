#!/usr/bin/env bash
# Checks the Debian package that make package built, unpacked into a scratch
# folder: its control fields, its files where a sysop looks for them, and its
# programs run from it (the compiler on the packaged sample, the door in local
# mode and over pipes), and lintian on it. Takes the .deb's path, or finds it
# in build-package/.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(pathmere VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
# The package's version is the latest entry of its changelog: VERSION-REVISION.
package_version=$(sed -n '1s/^pathmere (\([^)]*\)).*/\1/p' "$top/doc/debian/changelog")
deb=${1:-$top/build-package/pathmere_${package_version}_$(dpkg --print-architecture).deb}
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
  check "$program is a stripped PIE" matches "$described" "pie executable.*, stripped$"
done

check "pathmere --version" test "$("$root/usr/bin/pathmere" --version)" = "pathmere $version"
summary=$("$root/usr/bin/pathmere-nodelist" -o "$scratch/QNL_DAT.BBS" \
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
