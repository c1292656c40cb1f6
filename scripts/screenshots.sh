#!/usr/bin/env bash
# Shoots the dialog in English, French and Traditional Chinese into docs/screenshots/ from the mingw build.
# Usage: scripts/screenshots.sh [BUILD-DIR]   (default build/mingw; build it first: cmake --build --preset mingw)
# Runs in a Wine prefix and an Xvfb display of its own, both removed at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-${NORVANE_BUILD:-$root/build/mingw}}" && pwd)
bin=$build/bin
out=$root/docs/screenshots
for f in NorvaneUI.dll norvane_ui_preview.exe; do
  [ -f "$bin/$f" ] || { echo "missing $bin/$f: build the mingw preset first" >&2; exit 1; }
done
command -v import >/dev/null || { echo "ImageMagick's import is missing: run scripts/install-deps.sh" >&2; exit 1; }

state=$(mktemp -d /tmp/norvane-shots.XXXXXX)
export NORVANE_WINE_STATE=$state NORVANE_KEEP_DISPLAY=1
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"

xvfb_pid=""
cleanup() {
  "$NORVANE_WINESERVER" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT

for n in $(seq 200 299); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"

"$NORVANE_WINE" wineboot -i >"$state/wineboot.log" 2>&1 || true
"$NORVANE_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# No window manager runs here: Wine draws the caption and frame itself for unmanaged windows.
"$NORVANE_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$NORVANE_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d Y /f >/dev/null 2>&1
# Wine's own fonts (the template's "MS Sans Serif", Marlett for the caption buttons) from the
# fonts-wine package: this Wine build does not look in their folder, the prefix's Fonts folder it does.
if [ -d /usr/share/wine/fonts ]; then
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
fi
"$NORVANE_WINESERVER" -w

mkdir -p "$out"
shoot() {
  local name=$1 locale=$2 rect=$state/rect-$1.txt
  rm -f "$rect"
  (cd "$bin" && LC_ALL=$locale "$NORVANE_WINE" ./norvane_ui_preview.exe "$(winepath_of "$rect")" \
      >"$state/preview-$name.log" 2>&1) &
  local pid=$!
  for _ in $(seq 300); do [ -s "$rect" ] && break; sleep 0.1; done
  [ -s "$rect" ] || { echo "the dialog did not come up ($name)" >&2; cat "$state/preview-$name.log" >&2; exit 1; }
  sleep 1  # let Wine push the painted window to the X server
  read -r x y w h <"$rect"
  import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/dialog-$name.png"
  "$NORVANE_WINESERVER" -k 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "wrote $out/dialog-$name.png (${w}x${h})"
}
# Wine maps the Unix root to drive Z:.
winepath_of() { echo "Z:${1//\//\\}"; }

shoot en en_US.UTF-8
shoot fr fr_FR.UTF-8
# MS Sans Serif has no Chinese glyphs and Wine links none to it; a Chinese system draws the
# dialog's texts with a CJK face in its place, and so does Wine when that face is not installed.
rm -f "$WINEPREFIX"/drive_c/windows/Fonts/sser*.fon "$WINEPREFIX"/drive_c/windows/Fonts/ms_sans_serif.ttf
shoot zh-TW zh_TW.UTF-8
