#!/usr/bin/env bash
# Builds the Debian packages from the build tree with CPack and checks each one's fields (what it
# depends on, recommends and suggests, its own description), that every installed file is in the
# package it belongs to at its Debian path, that its binaries are stripped and that lintian finds
# no error. Then it unpacks each set of packages the dependencies allow into a scratch root and
# checks what that set can do. Warnings lintian leaves are listed, with why, in the README.
set -euo pipefail
build=$1
here=$(dirname "$0")
source "$here/files.sh"
need cpack dpkg-deb dpkg-shlibdeps lintian readelf tmux

tmp=$(mktemp -d)
sock=fxpkg$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
(cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-1
packages=(retrofx retrofx-video)
[ -z "$window_module" ] || packages+=(retrofx-window)
debs=("$tmp"/*.deb)
[ ${#debs[@]} = ${#packages[@]} ] || { echo "want ${#packages[@]} packages, got: ${debs[*]}" >&2; exit 1; }
deb() { echo "$tmp/${1}_${version}_$(dpkg --print-architecture).deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# The files a package lists (links as their path), without the leading ./
contents() {
  dpkg-deb -c "$(deb "$1")" | awk '{ print ($(NF-1) == "->" ? $(NF-2) : $NF) }' | sed 's|^\./||'
}

declare -A section=([retrofx]=games [retrofx-window]=games [retrofx-video]=video)
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || { fail "no package $p"; continue; }
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package: $(field "$p" Package)"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version: $(field "$p" Version), want $version"
  [ "$(field "$p" Section)" = "${section[$p]}" ] || fail "$p: Section: $(field "$p" Section)"
  field "$p" Maintainer | grep "^The retrofx developers <" >/dev/null || fail "$p: Maintainer: $(field "$p" Maintainer)"
  [ "$(field "$p" Description | tail -n +2 | wc -l)" -ge 3 ] || fail "$p: no long description"

  # Each listed file in its own package, and in no other.
  contents "$p" >"$tmp/$p.contents"
  grep -v '^usr/' "$tmp/$p.contents" && fail "$p: files outside /usr"
  var=files_${p//-/_}[@]
  for f in "${!var}"; do
    grep -qx "usr/$f" "$tmp/$p.contents" || fail "not in $p: /usr/$f"
  done
  dpkg-deb -x "$(deb "$p")" "$tmp/unpacked"
  for f in $(grep -E '^usr/(games|bin|lib)/.' "$tmp/$p.contents"); do
    [ -f "$tmp/unpacked/$f" ] && [ ! -L "$tmp/unpacked/$f" ] || continue
    readelf -S "$tmp/unpacked/$f" >"$tmp/sections"
    grep -q '\.symtab' "$tmp/sections" && fail "$p: $f is not stripped"
  done

  # Root privileges are what this suite runs with; lintian only warns about them.
  lintian --allow-root "$(deb "$p")" >"$tmp/lintian" 2>&1 || true
  cat "$tmp/lintian"
  grep -q '^E: ' "$tmp/lintian" && fail "lintian reports errors on $p"
done
for p in "${packages[@]}"; do
  for q in "${packages[@]}"; do
    [ "$p" != "$q" ] || continue
    var=files_${q//-/_}[@]
    for f in "${!var}"; do
      grep -qx "usr/$f" "$tmp/$p.contents" && fail "/usr/$f is in $p as well as $q"
    done
  done
done
for l in "${linked[@]}"; do
  set -- $l
  dpkg-deb -c "$(deb retrofx-window)" >"$tmp/listing"
  grep -q " \./usr/$1 -> $2\$" "$tmp/listing" ||
    fail "no link /usr/$1 -> $2 in retrofx-window"
done

# Dependencies, computed from the binaries: the programs need neither SDL, nor X, nor FFmpeg;
# each module package needs its libraries and the programs of exactly this version.
for lib in libc6 libstdc++6 libpng16-16 libgif7; do
  field retrofx Depends | grep "$lib" >/dev/null || fail "retrofx Depends lacks $lib: $(field retrofx Depends)"
done
field retrofx Depends | grep -E 'libsdl|libx11|libxext|libav|libswscale|libwayland' &&
  fail "retrofx depends on a window or video library: $(field retrofx Depends)"
[ "$(field retrofx Suggests)" = retrofx-video ] || fail "retrofx Suggests: $(field retrofx Suggests)"
want=(retrofx-video "libavcodec libavformat libswscale")
[ -z "$window_module" ] || {
  [ "$(field retrofx Recommends)" = retrofx-window ] || fail "retrofx Recommends: $(field retrofx Recommends)"
  want+=(retrofx-window "libsdl2 libx11-6 libxext6")
}
for ((k = 0; k < ${#want[@]}; k += 2)); do
  p=${want[k]}
  for lib in ${want[k + 1]}; do
    field "$p" Depends | grep "$lib" >/dev/null || fail "$p Depends lacks $lib: $(field "$p" Depends)"
  done
  field "$p" Depends | grep -F "retrofx (= $version)" >/dev/null || fail "$p Depends: $(field "$p" Depends)"
done

# What each set of packages can do, unpacked into a root of its own, run in a clean environment
# with no graphical display.
run() { # root, program and arguments
  local root=$1
  shift
  set +e
  env -i PATH=/usr/bin:/bin LANG=C "$root/usr/$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  code=$?
  set -e
}
said() { cat "$tmp/out" "$tmp/err"; }
oneline() { [ "$(said | wc -l)" = 1 ] && grep -q "$1" "$tmp/out" "$tmp/err"; }
# A demo in a terminal (a tmux pane, all it needs is the terminal): Esc ends it with the banner.
interminal() { # root, demo
  rm -f "$tmp/code" "$tmp/out"
  tmux -L "$sock" -f /dev/null new-session -d -x 100 -y 30 \
    "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm-256color $1/usr/games/$2 >$tmp/out 2>$tmp/err; echo \$? >$tmp/code"
  tmux -L "$sock" set -sg escape-time 10
  # Esc once the picture is drawn (the program reads keys from then on).
  for _ in $(seq 100); do
    tmux -L "$sock" capture-pane -p -e >"$tmp/pane" 2>/dev/null || true
    grep -q $'\e\[[0-9;]*m' "$tmp/pane" && break
    sleep 0.1
  done
  tmux -L "$sock" send-keys Escape
  for _ in $(seq 200); do [ -s "$tmp/code" ] && break; sleep 0.1; done
  [ "$(cat "$tmp/code" 2>/dev/null)" = 0 ] || fail "$2 in a terminal: exit $(cat "$tmp/code" 2>/dev/null), $(cat "$tmp/err")"
  [ "$(wc -c <"$tmp/out")" = 262 ] || fail "$2 in a terminal: banner of $(wc -c <"$tmp/out") bytes"
  grep -q $'\e\[[0-9;]*m' "$tmp/pane" || fail "$2 in a terminal drew nothing in colour"
}
sets=("retrofx" "retrofx retrofx-video")
[ -z "$window_module" ] || sets+=("retrofx retrofx-window" "retrofx retrofx-window retrofx-video")
for set in "${sets[@]}"; do
  root=$tmp/root-${set// /+}
  for p in $set; do dpkg-deb -x "$(deb "$p")" "$root"; done
  has() { [[ " $set " == *" $1 "* ]]; }

  for demo in novaflux scorcher; do
    interminal "$root" "$demo"
  done
  run "$root" bin/fxcapture scorcher --frames 5 --png "$tmp/fire.png" --scale 1
  [ "$code" = 0 ] && [ -s "$tmp/fire.png" ] || fail "[$set] fxcapture to a PNG: $(said)"
  rm -f "$tmp/fire.mkv"
  run "$root" bin/fxcapture scorcher --frames 5 --video "$tmp/fire.mkv"
  if has retrofx-video; then
    [ "$code" = 0 ] && [ -s "$tmp/fire.mkv" ] || fail "[$set] fxcapture --video: exit $code, $(said)"
  else
    [ "$code" = 1 ] && oneline "retrofx-video.so is not installed" && [ ! -e "$tmp/fire.mkv" ] ||
      fail "[$set] fxcapture --video without the module: exit $code, $(said)"
  fi
  run "$root" games/scorcher --version
  [ "$code" = 0 ] || fail "[$set] scorcher --version: exit $code"
  # The window display: with no X or Wayland display named, the loaded module says there is no
  # graphical display; without the module, the program says that is missing.
  run "$root" games/scorcher
  [ "$code" = 1 ] || fail "[$set] scorcher with no terminal and no display: exit $code, $(said)"
  set +e
  env -i PATH=/usr/bin:/bin FX_DISPLAY=window "$root/usr/games/scorcher" </dev/null >"$tmp/out" 2>"$tmp/err"
  code=$?
  set -e
  if has retrofx-window; then
    [ "$code" = 1 ] && oneline "no graphical display can be opened" ||
      fail "[$set] FX_DISPLAY=window: exit $code, $(said)"
    run "$root" libexec/xscreensaver/scorcher -root
    [ "$code" = 1 ] && oneline "X display" || fail "[$set] the screensaver hack: exit $code, $(said)"
  else
    [ "$code" = 1 ] && oneline "retrofx-window.so is not installed" ||
      fail "[$set] FX_DISPLAY=window without the module: exit $code, $(said)"
  fi
  rm -rf "$root"
done

[ $failures = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "${packages[*]}: ${#installed[@]} files at their Debian paths in their packages, no lintian error; ${#sets[@]} sets run"
