#!/usr/bin/env bash
# CTest's emulator for the mingw build: runs a Windows program under Wine in the build's own prefix.
# The prefix and the display come from scripts/wine-env.sh (the "wine" test fixture sets them up).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
exec "$NORVANE_WINE" "$@"
