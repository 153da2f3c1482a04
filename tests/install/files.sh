# What an install puts under the prefix, by package (sourced by the install and package tests).
moduledir=$(sed -n 's/^FX_INSTALL_MODULEDIR:STRING=//p' "$build/CMakeCache.txt")
# retrofx: the programs, their pages and menu entries, the docs.
files_retrofx=(
  games/novaflux games/scorcher bin/fxcapture
  share/man/man6/novaflux.6.gz share/man/man6/scorcher.6.gz share/man/man1/fxcapture.1.gz
  share/applications/novaflux.desktop share/applications/scorcher.desktop
  share/metainfo/invalid.retrofx.novaflux.metainfo.xml
  share/metainfo/invalid.retrofx.scorcher.metainfo.xml
  share/doc/retrofx/README.md share/doc/retrofx/copyright share/doc/retrofx/changelog.Debian.gz
  share/doc/retrofx/docs/faults.md
)
for size in 48 128 256; do
  files_retrofx+=(share/icons/hicolor/${size}x${size}/apps/novaflux.png
    share/icons/hicolor/${size}x${size}/apps/scorcher.png)
done
# retrofx-video: fxcapture's video writer.
files_retrofx_video=("$moduledir/retrofx-video.so"
  share/doc/retrofx-video/copyright share/doc/retrofx-video/changelog.Debian.gz)
# retrofx-window, when the build has the window display: its module and the screensaver
# daemon's files, with links under the prefix, each with the relative target it must have.
files_retrofx_window=()
links_retrofx_window=()
window_module=
if [ -e "$build/display/window/retrofx-window.so" ]; then
  window_module=$moduledir/retrofx-window.so
  files_retrofx_window=("$window_module"
    share/xscreensaver/config/novaflux.xml share/xscreensaver/config/scorcher.xml
    share/doc/retrofx-window/copyright share/doc/retrofx-window/changelog.Debian.gz)
  links_retrofx_window=(
    "libexec/xscreensaver/novaflux ../../games/novaflux"
    "libexec/xscreensaver/scorcher ../../games/scorcher"
  )
fi
installed=("${files_retrofx[@]}" "${files_retrofx_video[@]}" "${files_retrofx_window[@]}")
linked=("${links_retrofx_window[@]}")
# The install components, one per package.
components=(base video)
[ -z "$window_module" ] || components+=(window)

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
