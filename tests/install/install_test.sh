#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR, twice, and from there runs the installed
# programs, renders the manual pages and validates the desktop entries, icons and metadata.
set -euo pipefail
build=$1
here=$(dirname "$0")
source "$here/files.sh"
need mandoc man desktop-file-validate appstreamcli setsid od

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
for pass in 1 2; do
  for component in "${components[@]}"; do
    DESTDIR=$root cmake --install "$build" --prefix /usr --component "$component" >"$tmp/install.log" 2>&1 ||
      { cat "$tmp/install.log"; fail "install $component $pass"; exit 1; }
  done
done
prefix=$root/usr

# Everything lands under the prefix, and everything listed is there.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "written outside the prefix: $outside"
for f in "${installed[@]}"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for f in games/novaflux games/scorcher bin/fxcapture; do
  [ -x "$prefix/$f" ] || fail "not executable: $f"
done
for l in "${linked[@]}"; do
  set -- $l
  [ "$(readlink "$prefix/$1")" = "$2" ] || fail "$1 links to '$(readlink "$prefix/$1")', want $2"
  [ -x "$prefix/$1" ] || fail "$1 does not lead to a program"
done

# A clean environment without a controlling terminal: the forced terminal display refuses
# there (exit 1), so any run that reaches the display choice shows.
run() {
  setsid -w env -i PATH=/usr/bin:/bin LANG=C FX_DISPLAY=terminal "$@" </dev/null \
    >"$tmp/out" 2>"$tmp/err"
}
check() { # what, want-code, got-code
  [ "$2" = "$3" ] || fail "$1: exit $3, want $2; out: $(head -c 300 "$tmp/out"); err: $(cat "$tmp/err")"
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for p in games/novaflux games/scorcher bin/fxcapture; do
  name=${p#*/}
  set +e
  run "$prefix/$p" --help
  code=$?
  set -e
  check "$name --help" 0 $code
  head -n1 "$tmp/out" | grep -q "^usage: $name " || fail "$name --help: $(head -n1 "$tmp/out")"
  [ ! -s "$tmp/err" ] || fail "$name --help wrote to standard error: $(cat "$tmp/err")"

  set +e
  run "$prefix/$p" --version
  code=$?
  set -e
  check "$name --version" 0 $code
  [ "$(cat "$tmp/out")" = "$name $version" ] || fail "$name --version: $(cat "$tmp/out")"

  set +e
  run "$prefix/$p" --no-such-option
  code=$?
  set -e
  check "$name --no-such-option" 2 $code
  [ ! -s "$tmp/out" ] || fail "$name --no-such-option wrote to standard output"
  [ "$(wc -l <"$tmp/err")" = 1 ] && grep -q -- "--no-such-option" "$tmp/err" && grep -q -- "--help" "$tmp/err" ||
    fail "$name --no-such-option: want one line naming it and --help, got: $(cat "$tmp/err")"
done

# The installed demos run headless to the banner; fxcapture writes a PNG.
for demo in novaflux scorcher; do
  set +e
  env -i PATH=/usr/bin:/bin FX_DISPLAY=headless FX_KEYS=40:01 "$prefix/games/$demo" \
    </dev/null >"$tmp/out" 2>"$tmp/err"
  code=$?
  set -e
  check "$demo headless" 0 $code
  [ "$(wc -c <"$tmp/out")" = 262 ] || fail "$demo headless: banner of $(wc -c <"$tmp/out") bytes"
done

# The installed demos load the installed window module: with no X display to open, the forced
# window display gets as far as trying one (a module that is not found or does not load says so).
if [ -n "$window_module" ]; then
  for demo in novaflux scorcher; do
    set +e
    env -i PATH=/usr/bin:/bin FX_DISPLAY=window "$prefix/games/$demo" </dev/null >"$tmp/out" 2>"$tmp/err"
    code=$?
    set -e
    check "$demo window without a display" 1 $code
    cat "$tmp/out" "$tmp/err" | grep -q "no graphical display can be opened" ||
      fail "$demo did not load the installed window module: $(cat "$tmp/out" "$tmp/err")"
  done
fi

# A PNG's signature and its width and height from the header.
pngsize() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
"$prefix/bin/fxcapture" scorcher --frames 50 --png "$tmp/fire.png" --scale 1 ||
  fail "fxcapture to a PNG"
[ "$(pngsize "$tmp/fire.png")" = 320x240 ] || fail "fxcapture PNG: $(pngsize "$tmp/fire.png")"
# And a video, through the installed video module.
"$prefix/bin/fxcapture" scorcher --frames 5 --video "$tmp/fire.mkv" 2>"$tmp/err" ||
  fail "fxcapture to a video: $(cat "$tmp/err")"
[ -s "$tmp/fire.mkv" ] || fail "fxcapture wrote no video"
for size in 48 128 256; do
  for demo in novaflux scorcher; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$demo.png
    [ "$(pngsize "$icon")" = "${size}x${size}" ] || fail "$icon: $(pngsize "$icon")"
  done
done

# Manual pages: no warnings from mandoc's checker, nor from man's own rendering through groff.
for page in "$prefix"/share/man/man*/*.gz; do
  mandoc -T lint -W warning "$page" >"$tmp/lint" 2>&1 || fail "mandoc -T lint $page: $(cat "$tmp/lint")"
  MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$tmp/page" 2>"$tmp/lint" ||
    fail "man -l $page failed"
  [ ! -s "$tmp/lint" ] || fail "man -l $page: $(cat "$tmp/lint")"
  grep -q "EXIT STATUS" "$tmp/page" || fail "$page has no EXIT STATUS section"
done

# The screensaver daemon's settings files (with the window display): each names a hack it can start from its folder with
# the command line the file gives, which the program takes (with no X display it reaches the
# display choice and refuses with 1, not 2).
for xml in "$prefix"/share/xscreensaver/config/*.xml; do
  [ -e "$xml" ] || continue
  name=$(sed -n 's/.*<screensaver name="\([^"]*\)".*/\1/p' "$xml")
  args=$(sed -n 's/.*<command arg="\([^"]*\)".*/\1/p' "$xml")
  [ "$name" = "$(basename "$xml" .xml)" ] || fail "$xml: name '$name'"
  grep -q "_label=" "$xml" && grep -q "<_description>" "$xml" || fail "$xml: no label or description"
  [ -x "$prefix/libexec/xscreensaver/$name" ] || fail "$xml: no hack $name"
  set +e
  run "$prefix/libexec/xscreensaver/$name" $args
  code=$?
  set -e
  check "$name $args" 1 $code
  grep -q "X display" "$tmp/out" "$tmp/err" || fail "$name $args: $(cat "$tmp/out" "$tmp/err")"
done

for entry in "$prefix"/share/applications/*.desktop; do
  desktop-file-validate "$entry" >"$tmp/lint" 2>&1 || fail "desktop-file-validate $entry: $(cat "$tmp/lint")"
  exec=$(sed -n 's/^Exec=//p' "$entry")
  [ "$exec" = "/usr/games/$(basename "$entry" .desktop)" ] && [ -x "$root$exec" ] ||
    fail "$entry runs '$exec', not the installed demo"
done
for meta in "$prefix"/share/metainfo/*.xml; do
  appstreamcli validate --no-net "$meta" >"$tmp/lint" 2>&1 || fail "appstreamcli validate $meta: $(cat "$tmp/lint")"
done

[ $failures = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "installed and checked ${#installed[@]} files"
