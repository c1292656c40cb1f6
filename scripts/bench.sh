#!/usr/bin/env bash
# Builds norvane-bench in the bench preset (g++ -O2) and runs it; arguments go to the bench.
#   scripts/bench.sh                       256 MiB image, 5 runs
#   scripts/bench.sh --size-mib 64 --repeat 3 --dir /mnt/other-disk
# NORVANE_BUILD_DIR picks another build folder (default build/bench).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build="${NORVANE_BUILD_DIR:-build/bench}"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target norvane-bench -j"${NORVANE_JOBS:-8}" >/dev/null

model="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "machine: $(nproc --all) cores, $(nproc) of them for this run, ${model:-$(uname -m)}, kernel $(uname -r)"
"$build/bin/norvane-bench" "$@"
