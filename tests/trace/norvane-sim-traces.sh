#!/usr/bin/env bash
# norvane-sim's traces: every scenario has a kept trace that replays, records the same trace run
# after run, and the replay's exit codes tell a divergence (1) from a trace it cannot take (2).
# Usage: norvane-sim-traces.sh NORVANE_SIM TRACES_DIR
set -u
sim=$1
traces=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch  # norvane-sim's sample folders
failed=0
fail() { echo "FAILED: $*"; failed=1; }

for scenario in $("$sim" --list-scenarios | awk '{print $1}'); do
  kept=$traces/scenarios/$scenario.jsonl
  if [ ! -f "$kept" ]; then fail "$scenario: no kept trace $kept (scripts/record-traces.sh records them)"; continue; fi
  if ! "$sim" --replay "$kept" >"$scratch/replay.out" 2>&1 ||
     ! tail -1 "$scratch/replay.out" | grep -q 'made every recorded call and no other'; then
    fail "$scenario: the kept trace does not replay"; tail -5 "$scratch/replay.out"
  fi
  "$sim" --scenario "$scenario" --record "$scratch/a.jsonl" >/dev/null 2>&1
  "$sim" --scenario "$scenario" --record "$scratch/b.jsonl" >/dev/null 2>&1
  if ! cmp -s "$scratch/a.jsonl" "$scratch/b.jsonl"; then
    fail "$scenario: two recordings differ"; diff "$scratch/a.jsonl" "$scratch/b.jsonl" | head -10
  fi
done

# Exit codes and messages of the replay.
expect() {  # name, expected exit code, text the output must hold, arguments...
  local name=$1 code=$2 text=$3; shift 3
  "$sim" "$@" >"$scratch/out" 2>&1
  local got=$?
  if [ "$got" -ne "$code" ] || ! grep -q -- "$text" "$scratch/out"; then
    fail "$name: exit $got (wanted $code), output:"; tail -5 "$scratch/out"
  fi
}
sed 's/"key":"DeviceId2"/"key":"DeviceId9"/' "$traces/scenarios/upgrade.jsonl" >"$scratch/changed.jsonl"
expect "a divergence" 1 'divergence at line 16 (seq 16, thread t2' --replay "$scratch/changed.jsonl"
head -c 2000 "$traces/scenarios/upgrade.jsonl" >"$scratch/cut.jsonl"
expect "a trace cut short" 2 'cut short' --replay "$scratch/cut.jsonl"
sed '1s/}$/,"commandLine":"NorvaneTrace.exe \/Optional"}/' "$traces/scenarios/upgrade.jsonl" >"$scratch/dialog.jsonl"
expect "a dialog-mode run" 2 'only silent runs replay' --replay "$scratch/dialog.jsonl"
expect "an image without a replay" 2 '--image goes with --replay' --image x.mi4
exit $failed
