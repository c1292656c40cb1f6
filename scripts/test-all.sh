#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: the project's one test command.
#
# Two lanes run side by side, each build with one job per core (nproc): native, tsan, asan in one;
# mingw, then the fuzz build and its short runs, in the other. A build's tests start as soon as it is
# built, beside the builds still going, so a long last unit, a link or a test that runs alone leaves
# no core idle. The Linux builds' tests run one ctest at a time; the Wine tests, which mostly wait on
# Wine and the display, run beside them and beside the fuzz stage. The builds and fuzzers run at a
# lower priority (nice), the tests at the normal one.
# Every stage writes build/logs/STAGE.log; the test and fuzz logs are printed in order at the end, a
# build's only when it fails. Lines in [ s] are seconds since the start.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

start=$SECONDS
stamp() { printf '[%4ds] %s\n' $((SECONDS - start)) "$*"; }

bash scripts/install-deps.sh
stamp "dependencies in place"

cores=$(nproc)
# The Wine tests share one prefix and one display: no more than four of them at a time.
wine_jobs=$((cores < 4 ? cores : 4))
logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"

build() {
  local p=$1
  stamp "build $p: started"
  if { cmake --preset "$p" && nice -n 10 cmake --build --preset "$p" -j "$cores"; } >"$logs/build-$p.log" 2>&1; then
    stamp "build $p: done"
  else
    touch "$logs/build-$p.failed"
    stamp "build $p: FAILED"
    return 1
  fi
}

# run_tests PRESET JOBS [LOCK]: with LOCK, one such ctest at a time.
run_tests() {
  local p=$1 jobs=$2 lock=${3:-}
  (
    [ -z "$lock" ] || flock 8
    stamp "test $p: started"
    ctest --preset "$p" -j "$jobs" >"$logs/test-$p.log" 2>&1 || true
    stamp "test $p: done"
  ) 8>"$logs/tests.lock"
}

linux_lane() {
  local p
  for p in native tsan asan; do
    if build "$p"; then run_tests "$p" "$cores" lock & fi
  done
  wait
}

windows_fuzz_lane() {
  if build mingw; then run_tests mingw "$wine_jobs" & fi
  stamp "fuzz: started"
  if nice -n 10 bash scripts/fuzz.sh short >"$logs/fuzz.log" 2>&1; then stamp "fuzz: done"
  else touch "$logs/fuzz.failed"; stamp "fuzz: FAILED"; fi
  wait
}

linux_lane &
lane1=$!
windows_fuzz_lane &
lane2=$!
wait "$lane1" || true
wait "$lane2" || true
stamp "all stages ended"

status=0
stages_failed=""
passed=0
failed=0
for p in native asan tsan mingw; do
  if [ -f "$logs/build-$p.failed" ]; then
    echo "== build: $p FAILED"
    cat "$logs/build-$p.log"
    status=1
    stages_failed+=" build-$p"
    continue
  fi
  echo "== test: $p"
  cat "$logs/test-$p.log"
  # "100% tests passed, 0 tests failed out of 13"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/test-$p.log" | tail -1 || true)
  if [ -z "$line" ]; then status=1; stages_failed+=" test-$p"; echo "ctest --preset $p ran no test"; continue; fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
done
echo "== fuzz (short runs)"
cat "$logs/fuzz.log"
[ ! -f "$logs/fuzz.failed" ] || { status=1; stages_failed+=" fuzz"; }
echo "tests: $passed passed, $failed failed"
# A stage that failed before its tests could count them must not read as a clean run.
[ -z "$stages_failed" ] || echo "stages failed:$stages_failed"
exit $status
