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
passed=0
failed=0
log=$(mktemp)
for p in "${presets[@]}"; do
  echo "== test: $p"
  ctest --preset "$p" 2>&1 | tee "$log" || true
  # "100% tests passed, 0 tests failed out of 13"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then status=1; echo "ctest --preset $p ran no test"; continue; fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
done
rm -f "$log"
if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz (short runs)"
  bash scripts/fuzz.sh short || status=1
fi
echo "tests: $passed passed, $failed failed"
exit $status
