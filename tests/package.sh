#!/usr/bin/env bash
# Checks what a user installs: the manual page renders without a warning, and
# the Debian package made by cpack from the build folder (default build/,
# already built) holds the program and the page, names its dependencies, and
# its installed program runs. In CI as root the package is installed with
# dpkg -i and removed again; elsewhere the program is run from the package
# unpacked into a scratch folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

echo "== manual page (groff -ww)"
warnings=$(groff -ww -man -Tutf8 "$root/man/tandrel.1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi

echo "== Debian package"
scratch=$(mktemp -d)
installed=
cleanup() {
  if [ -n "$installed" ]; then dpkg -r tandrel >/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/package/tandrel_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
if ! (cd "$build" && cpack -G DEB -B "$build/package" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log" >&2
  exit 1
fi
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tandrel ./usr/share/man/man1/tandrel.1 ./usr/share/bash-completion/completions/tandrel \
  ./usr/share/zsh/vendor-completions/_tandrel; do
  if ! grep -q " $file\$" <<<"$contents"; then
    echo "$deb lacks $file" >&2
    exit 1
  fi
done
depends=$(dpkg-deb -f "$deb" Depends)
if ! grep -q 'libc6 (>=' <<<"$depends"; then
  echo "$deb: dependencies not computed: '$depends'" >&2
  exit 1
fi

# The page is read from the package itself: a system may exclude manual
# pages from what dpkg installs.
dpkg -x "$deb" "$scratch/root"
page=$scratch/root/usr/share/man/man1/tandrel.1
if [ -n "${CI:-}" ] && [ "$(id -u)" = 0 ]; then
  dpkg -i "$deb" >/dev/null
  installed=yes
  bin=/usr/bin/tandrel
else
  bin=$scratch/root/usr/bin/tandrel
fi
man -l "$page" >/dev/null

got=$("$bin" --version)
if [ "$got" != "tandrel $version" ]; then
  echo "installed tandrel --version: '$got', expected 'tandrel $version'" >&2
  exit 1
fi
# One join of the examples, which must match the built program's.
cd "$root/examples"
"$bin" playlist.txt "$scratch/installed.wav" >"$scratch/installed.txt"
"$build/tandrel" playlist.txt "$scratch/built.wav" >"$scratch/built.txt"
cmp "$scratch/installed.wav" "$scratch/built.wav"
cmp "$scratch/installed.txt" "$scratch/built.txt"
echo "$(basename "$deb"): installed tandrel $version joined the examples (Depends: $depends)"
