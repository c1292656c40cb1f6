#!/usr/bin/env bash
# Sets up (start) or tears down (stop) the Wine test run: a fresh prefix without the crash dialog,
# and an Xvfb display of its own.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
state=$NORVANE_WINE_STATE

stop() {
  WINEPREFIX=$WINEPREFIX "$NORVANE_WINESERVER" -k 2>/dev/null || true
  if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; rm -f "$state/xvfb.pid"; fi
  rm -f "$state/display"
}

case "${1:-}" in
  start)
    stop
    rm -rf "$state"; mkdir -p "$state"
    # A display nobody else uses.
    for n in $(seq 90 190); do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then d=$n; break; fi
    done
    Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.1; done
    echo ":$d" >"$state/display"
    export DISPLAY=":$d"
    "$NORVANE_WINE" wineboot -i >"$state/wineboot.log" 2>&1 || true
    "$NORVANE_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    "$NORVANE_WINESERVER" -w
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
