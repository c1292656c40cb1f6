#!/usr/bin/env bash
# Records the kept traces anew: every norvane-sim scenario into tests/trace/scenarios/ and, with
# --wine, NorvaneTrace.exe's silent run under Wine (real files, events, thread and window, an
# empty USB tree) into tests/trace/wine/no-device.jsonl. After a deliberate change of what the
# engine asks of the platform, run it and review `git diff tests/trace`. The traces edited by hand
# (tests/trace/edited/) are not touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
wine=0
case "${1:-}" in
  "") ;;
  --wine) wine=1 ;;
  *) echo "usage: $0 [--wine]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target norvane-sim mi4tool
sim=build/native/bin/norvane-sim
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

out=tests/trace/scenarios
mkdir -p "$out"
rm -f "$out"/*.jsonl
for scenario in $("$sim" --list-scenarios | awk '{print $1}'); do
  # norvane-sim makes its sample folder under TMPDIR: the scratch folder goes at the end.
  TMPDIR=$scratch "$sim" --scenario "$scenario" --record "$out/$scenario.jsonl" >/dev/null
  echo "recorded $out/$scenario.jsonl"
done

if [ "$wine" -eq 1 ]; then
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target NorvaneTrace
  export NORVANE_WINE_STATE=$scratch/wine
  bash scripts/wine-fixture.sh start
  trap 'bash scripts/wine-fixture.sh stop; rm -rf "$scratch"' EXIT
  # shellcheck source=wine-env.sh
  source scripts/wine-env.sh
  # The folder is C:\Norvane in the prefix, so the trace's paths do not depend on the machine.
  run=$WINEPREFIX/drive_c/Norvane
  mkdir -p "$run"
  cp build/mingw/bin/NorvaneTrace.exe "$run/"
  printf '[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nImageName=update.mi4\r\n' \
    >"$run/DeviceConfiguration.ini"
  build/native/bin/mi4tool make -o "$run/update.mi4" --version-text PLT-3.07-AB-2-XY-9-REL \
    --build-date "Jan 12 2008" --build-text "Build (121)" >/dev/null
  (cd "$run" && "$NORVANE_WINE" 'C:\Norvane\NorvaneTrace.exe')
  mkdir -p tests/trace/wine
  cp "$run/NorvaneTrace.jsonl" tests/trace/wine/no-device.jsonl
  echo "recorded tests/trace/wine/no-device.jsonl"
fi
