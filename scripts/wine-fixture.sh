#!/usr/bin/env bash
# Sets up (start) or tears down (stop) the Wine test run: a fresh prefix without the crash dialog,
# and an Xvfb display of its own.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
state=$NORVANE_WINE_STATE

stop() {
  if [ -d "$WINEPREFIX" ]; then
    WINEPREFIX=$WINEPREFIX "$NORVANE_WINESERVER" -k 2>/dev/null || true
    WINEPREFIX=$WINEPREFIX "$NORVANE_WINESERVER" -w 2>/dev/null || true
  fi
  if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; rm -f "$state/xvfb.pid"; fi
  rm -f "$state/display"
}

case "${1:-}" in
  start)
    stop
    rm -rf "$state"; mkdir -p "$state"
    # Xvfb picks a free display itself and writes its number once it accepts connections, so
    # runs that start side by side never share or steal one another's display.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$state/display.number" >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do [ -s "$state/display.number" ] && break; sleep 0.1; done
    d=$(tr -dc 0-9 <"$state/display.number")
    if [ -z "$d" ]; then echo "Xvfb did not start:" >&2; cat "$state/xvfb.log" >&2; exit 1; fi
    echo ":$d" >"$state/display"
    export DISPLAY=":$d"
    "$NORVANE_WINE" wineboot -i >"$state/wineboot.log" 2>&1 || true
    "$NORVANE_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # Every test starts from a prefix whose first boot is complete and written out.
    "$NORVANE_WINESERVER" -w
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
