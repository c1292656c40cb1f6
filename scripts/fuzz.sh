#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target: "short" (the test command's smoke run)
# or "long [SECONDS]" (each target for SECONDS, default 600), printing executions per target.
# NORVANE_FUZZ_BUILD names another build folder (default build/fuzz); NORVANE_FUZZ_TARGETS, a
# space-separated list of target names (image hub ...), runs only those.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=${1:-short}
case "$mode" in
  short) seconds=${2:-10} ;;
  long) seconds=${2:-600} ;;
  *) echo "usage: $0 short|long [SECONDS]" >&2; exit 2 ;;
esac

build=${NORVANE_FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build"
out=$build/runs
mkdir -p "$out"
status=0
shopt -s nullglob
for bin in "$build"/bin/fuzz_*; do
  name=${bin##*/fuzz_}
  if [ -n "${NORVANE_FUZZ_TARGETS:-}" ] && [[ " $NORVANE_FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  seeds=fuzz/corpus/$name
  work=$out/$name-corpus
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  if "$bin" "${args[@]}" "$work" "$seeds" >"$out/$name.log" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units' "$out/$name.log" | awk '{print $2}')
    echo "fuzz_$name: ${runs:-?} executions in ${seconds}s, clean"
  else
    echo "fuzz_$name: FAILED, see $out/$name.log"; tail -30 "$out/$name.log"; status=1
  fi
done
exit $status
