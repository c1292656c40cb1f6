#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: the project's one test command.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

presets=(native asan tsan mingw)
for p in "${presets[@]}"; do
  echo "== configure and build: $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done

status=0
for p in "${presets[@]}"; do
  echo "== test: $p"
  ctest --preset "$p" || status=1
done
if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz (short runs)"
  bash scripts/fuzz.sh short || status=1
fi
exit $status
