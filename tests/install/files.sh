# What an install puts under the prefix (sourced by the install and package tests).
installed=(
  games/novaflux games/scorcher bin/fxcapture
  share/man/man6/novaflux.6.gz share/man/man6/scorcher.6.gz share/man/man1/fxcapture.1.gz
  share/applications/novaflux.desktop share/applications/scorcher.desktop
  share/metainfo/invalid.retrofx.novaflux.metainfo.xml
  share/metainfo/invalid.retrofx.scorcher.metainfo.xml
  share/doc/retrofx/README.md share/doc/retrofx/copyright share/doc/retrofx/changelog.Debian.gz
  share/doc/retrofx/docs/faults.md
  share/xscreensaver/config/novaflux.xml share/xscreensaver/config/scorcher.xml
)
# Links under the prefix, each with the relative target it must have.
linked=(
  "libexec/xscreensaver/novaflux ../../games/novaflux"
  "libexec/xscreensaver/scorcher ../../games/scorcher"
)
for size in 48 128 256; do
  installed+=(share/icons/hicolor/${size}x${size}/apps/novaflux.png
    share/icons/hicolor/${size}x${size}/apps/scorcher.png)
done

# The video writer's module, and the window display's when the build has one.
moduledir=$(sed -n 's/^FX_INSTALL_MODULEDIR:STRING=//p' "$build/CMakeCache.txt")
installed+=("$moduledir/retrofx-video.so")
window_module=
if [ -e "$build/display/window/retrofx-window.so" ]; then
  window_module=$moduledir/retrofx-window.so
  installed+=("$window_module")
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh test)" >&2; exit 1; }
  done
}
