#!/usr/bin/env bash
# Runs a Windows test program under Wine as an unprivileged user, in a fresh prefix of that user's own.
#
# Wine run as root opens a read-only file for writing and copies over a read-only target, so the
# rows that show Windows refusing those run here: as the machine's `nobody` when this script runs
# as root (NORVANE_UNPRIVILEGED_USER names another), as the caller otherwise. The program is
# copied into the run's own folder, which that user owns; nothing of it outlives the run.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
program=${1:?usage: $0 PROGRAM [ARGUMENTS...]}
shift

state=$(mktemp -d /tmp/norvane-unprivileged.XXXXXX)
mkdir -p "$state/bin"
cp "$program" "$state/bin/"
exe="$state/bin/$(basename "$program")"
chmod 755 "$state"

if [ "$(id -u)" -eq 0 ]; then
  user=${NORVANE_UNPRIVILEGED_USER:-nobody}
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  chown -R "$uid:$gid" "$state"
  as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups env HOME="$state" USER="$user" "$@"; }
else
  as_user() { env HOME="$state" "$@"; }
fi

export WINEPREFIX="$state/prefix"
unset DISPLAY
stop() {
  as_user "$NORVANE_WINESERVER" -k 2>/dev/null || true
  as_user "$NORVANE_WINESERVER" -w 2>/dev/null || true
  rm -rf "$state"
}
trap stop EXIT

as_user "$NORVANE_WINE" wineboot -i >"$state/wineboot.log" 2>&1 || true
as_user "$NORVANE_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
as_user "$NORVANE_WINESERVER" -w
as_user "$NORVANE_WINE" "$exe" "$@"
