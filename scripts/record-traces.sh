#!/usr/bin/env bash
# Records the kept traces anew: every norvane-sim scenario into tests/trace/scenarios/. After a
# deliberate change of what the engine asks of the platform, run it and review
# `git diff tests/trace`. The traces edited by hand (tests/trace/edited/) are not touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target norvane-sim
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

