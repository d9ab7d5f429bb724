#!/usr/bin/env bash
# Builds the Debian package with CPack from the release build, installs it with dpkg, runs the
# installed drel (version, a round trip through a pipe, its manual page), and removes it again.
# Needs root (or sudo) for dpkg; without either it builds and inspects the package only.
# Usage: scripts/deb_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/drel_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Section\):/  \1:/p'
dpkg-deb --contents "$deb" | awk '{print "  " $6}' | grep -v '/$'

# A static program (the default wherever a static libc is installed) loads nothing: ldd must
# say so, and the package must depend on nothing.
linkage=$(sed -n 's/^DREL_PROGRAM_LINKAGE:INTERNAL=//p' build/release/CMakeCache.txt)
depends=$(dpkg-deb --field "$deb" Depends)
if [ "$linkage" = static ]; then
  ldd_says=$(ldd build/release/drel 2>&1 || true)
  echo "$ldd_says" | grep -q "not a dynamic executable" || {
    echo "deb: drel should be static, ldd says: $ldd_says"; exit 1; }
  [ -z "$depends" ] || { echo "deb: a static drel depends on: $depends"; exit 1; }
  echo "deb: static program, no dependencies"
else
  echo "deb: program linked $linkage (no static libc here), Depends: $depends"
fi

sudo=()
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo)
  else
    echo "deb: not root and no sudo: package built, not installed"
    exit 0
  fi
fi
if dpkg-query -W -f='${Status}' drel 2>/dev/null | grep -q 'install ok installed'; then
  echo "deb: a drel package is installed already; left as it is"
  exit 1
fi
"${sudo[@]}" dpkg -i "$deb" >/dev/null
trap '"${sudo[@]}" dpkg -r drel >/dev/null' EXIT
echo "\$ drel --version"
/usr/bin/drel --version
echo "\$ drel e - < samples/page.pbm | drel d - | cmp - samples/page.pbm"
/usr/bin/drel e - <"$root/samples/page.pbm" | /usr/bin/drel d - | cmp - "$root/samples/page.pbm"
work=$(mktemp -d)
cp "$root/samples/page.pbm" "$work/"
echo "\$ drel e page.pbm && drel page.drel"
(cd "$work" && /usr/bin/drel e page.pbm && mv page.pbm original.pbm && /usr/bin/drel page.drel &&
  cmp page.pbm original.pbm)
rm -rf "$work"
if command -v man >/dev/null; then
  man -w drel | grep -qx /usr/share/man/man1/drel.1 || { echo "deb: man finds no drel page"; exit 1; }
fi
pkg-config --modversion drel >/dev/null 2>&1 || [ -f /usr/lib/pkgconfig/drel.pc ] || {
  echo "deb: no pkg-config module"; exit 1; }
"${sudo[@]}" dpkg -r drel >/dev/null
trap - EXIT
[ ! -e /usr/bin/drel ] || { echo "deb: /usr/bin/drel left behind after dpkg -r"; exit 1; }
echo "deb: installed, ran and removed"
