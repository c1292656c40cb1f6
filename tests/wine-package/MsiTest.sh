#!/usr/bin/env bash
# The MSI under Wine: a silent install under Program Files, NorvaneRun.exe run from there, an upgrade
# that keeps the administrator's DeviceConfiguration.ini, and a removal that leaves only that file.
#
#   MsiTest.sh MSI NEXT_MSI
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
msi=$1 next=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
windows() { printf 'Z:%s' "${1//\//\\}"; }
wine() { "$NORVANE_WINE" "$@"; }

installed="$WINEPREFIX/drive_c/Program Files/Norvane"
shipped=(Norvane.exe NorvaneUI.dll NorvaneRun.exe mi4tool.exe NorvaneTrace.exe README.txt SHA256SUMS.txt DeviceConfiguration.ini)
rm -rf "$installed"

echo "== install"
wine msiexec /i "$(windows "$msi")" /qn || fail "msiexec /i exited with $?"
for f in "${shipped[@]}"; do [ -f "$installed/$f" ] || fail "$f was not installed"; done

echo "== NorvaneRun.exe from the installed folder"
set +e
out=$(wine 'C:\Program Files\Norvane\NorvaneRun.exe' --json)
code=$?
set -e
# The sample configuration names an image and a device that is not there.
[ "$code" -eq 2 ] || fail "exit code $code: $out"
grep -qF '"status":2,' <<<"$out" || fail "$out"
grep -qF '"imagePath":"C:\\Program Files\\Norvane\\firmware.mi4"' <<<"$out" || fail "$out"
[ -f "$installed/errorLog.log" ] || fail "no errorLog.log beside the installed Norvane.exe"

echo "== upgrade keeps the configuration"
printf '; edited by the administrator\r\n' >>"$installed/DeviceConfiguration.ini"
edited=$(sha256sum <"$installed/DeviceConfiguration.ini")
wine msiexec /i "$(windows "$next")" /qn || fail "the upgrade exited with $?"
for f in "${shipped[@]}"; do [ -f "$installed/$f" ] || fail "$f is gone after the upgrade"; done
[ "$(sha256sum <"$installed/DeviceConfiguration.ini")" = "$edited" ] || fail "the upgrade replaced the configuration"
products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -cE '^ +DisplayName +REG_SZ +Norvane$' || true)
[ "$products" -eq 1 ] || fail "$products products named Norvane after the upgrade"

echo "== removal leaves only the configuration"
wine 'C:\Program Files\Norvane\NorvaneRun.exe' >/dev/null || true
[ -f "$installed/errorLog.log" ] || fail "the run before the removal left no errorLog.log"
wine msiexec /x "$(windows "$next")" /qn || fail "msiexec /x exited with $?"
left=$(cd "$installed" && ls -A)
[ "$left" = "DeviceConfiguration.ini" ] || fail "left after removal: $left"
[ "$(sha256sum <"$installed/DeviceConfiguration.ini")" = "$edited" ] || fail "removal changed the configuration"

rm -rf "$installed"
echo "msi: ok"
