#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target: "short [SECONDS]" (the test command's smoke
# run, default 5) or "long [SECONDS]" (default 600), each target for SECONDS, printing its executions.
# NORVANE_FUZZ_BUILD names another build folder (default build/fuzz); NORVANE_FUZZ_TARGETS, a
# space-separated list of target names (image hub ...), runs only those. NORVANE_FUZZ_JOBS targets
# run at a time, each for the full SECONDS: by default one per core (nproc) for "short", one for "long".
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=${1:-short}
case "$mode" in
  short) seconds=${2:-5}; jobs=${NORVANE_FUZZ_JOBS:-$(nproc)} ;;
  long) seconds=${2:-600}; jobs=${NORVANE_FUZZ_JOBS:-1} ;;
  *) echo "usage: $0 short|long [SECONDS]" >&2; exit 2 ;;
esac

build=${NORVANE_FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null
out=$build/runs
mkdir -p "$out"
# The build's lines only when it fails: the runs' lines are what this prints.
cmake --build "$build" >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }

# One target's run: its line in $out/NAME.line, its outcome (0 clean) in $out/NAME.status.
fuzz_one() {
  local bin=$1 name=$2
  local seeds=fuzz/corpus/$name work=$out/$name-corpus
  mkdir -p "$work"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  if "$bin" "${args[@]}" "$work" "$seeds" >"$out/$name.log" 2>&1; then
    local runs
    runs=$(grep -E '^stat::number_of_executed_units' "$out/$name.log" | awk '{print $2}' || true)
    echo "fuzz_$name: ${runs:-?} executions in ${seconds}s, clean" >"$out/$name.line"
    echo 0 >"$out/$name.status"
  else
    { echo "fuzz_$name: FAILED, see $out/$name.log"; tail -30 "$out/$name.log"; } >"$out/$name.line"
    echo 1 >"$out/$name.status"
  fi
}

names=()
shopt -s nullglob
for bin in "$build"/bin/fuzz_*; do
  name=${bin##*/fuzz_}
  if [ -n "${NORVANE_FUZZ_TARGETS:-}" ] && [[ " $NORVANE_FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  rm -f "$out/$name.line" "$out/$name.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$bin" "$name" &
  names+=("$name")
done
wait
status=0
for name in "${names[@]}"; do
  cat "$out/$name.line" 2>/dev/null || echo "fuzz_$name: FAILED, no outcome"
  [ "$(cat "$out/$name.status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
