# Sourced by the Wine scripts: finds wine, and points WINEPREFIX and DISPLAY at the build's own.
# NORVANE_WINE_STATE is the folder of the run's state (default: build/mingw/wine).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${NORVANE_WINE_STATE:=$here/../build/mingw/wine}"
export NORVANE_WINE_STATE
for w in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$w" >/dev/null 2>&1; then NORVANE_WINE=$(command -v "$w"); break; fi
done
: "${NORVANE_WINE:?wine not found: run scripts/install-deps.sh}"
export NORVANE_WINE
export WINEPREFIX="$NORVANE_WINE_STATE/prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${NORVANE_KEEP_DISPLAY:-}" ] && [ -f "$NORVANE_WINE_STATE/display" ]; then
  DISPLAY=$(cat "$NORVANE_WINE_STATE/display"); export DISPLAY
fi
if command -v wineserver >/dev/null 2>&1; then NORVANE_WINESERVER=$(command -v wineserver)
else NORVANE_WINESERVER=/usr/lib/wine/wineserver64; fi
export NORVANE_WINESERVER
