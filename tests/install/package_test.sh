#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack, checks its fields and that every
# installed file is in it at its Debian path, that its programs are stripped, and that lintian
# finds no error. Warnings lintian leaves are listed, with why, in the README.
set -euo pipefail
build=$1
here=$(dirname "$0")
source "$here/files.sh"
need cpack dpkg-deb dpkg-shlibdeps lintian readelf

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
debs=("$tmp"/*.deb)
[ ${#debs[@]} = 1 ] || { echo "want one .deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = retrofx ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version), want $version-1"
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
field Maintainer | grep -q "^The retrofx developers <" || fail "Maintainer: $(field Maintainer)"
# Computed from the binaries: the C++ runtime and the picture libraries at least.
for lib in libc6 libstdc++6 libpng16-16 libgif7; do
  field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done
# The window display's module brings SDL and Xlib, which the programs themselves do not link.
if [ -n "$window_module" ]; then
  for lib in libsdl2 libx11-6 libxext6; do
    field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
  done
fi
[ "$(field Description | tail -n +2 | wc -l)" -ge 3 ] || fail "no long description"

dpkg-deb -c "$deb" >"$tmp/listing"
# A link's line ends "path -> target".
awk '{ print ($(NF-1) == "->" ? $(NF-2) : $NF) }' "$tmp/listing" | sed 's|^\./||' >"$tmp/contents"
for f in "${installed[@]}"; do
  grep -qx "usr/$f" "$tmp/contents" || fail "not in the package: /usr/$f"
done
grep -v '^usr/' "$tmp/contents" && fail "files outside /usr"
for l in "${linked[@]}"; do
  set -- $l
  grep -q " \./usr/$1 -> $2\$" "$tmp/listing" || fail "no link /usr/$1 -> $2 in the package"
done

dpkg-deb -x "$deb" "$tmp/unpacked"
for f in usr/games/novaflux usr/games/scorcher usr/bin/fxcapture "usr/$moduledir/retrofx-video.so" \
  ${window_module:+usr/$window_module}; do
  readelf -S "$tmp/unpacked/$f" | grep -q '\.symtab' && fail "$f is not stripped"
done

# Root privileges are what this suite runs with; lintian only warns about them.
lintian --allow-root "$deb" >"$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
grep -q '^E: ' "$tmp/lintian" && fail "lintian reports errors"

[ $failures = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "$(basename "$deb"): ${#installed[@]} files at their Debian paths, no lintian error"
