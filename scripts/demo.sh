#!/usr/bin/env bash
# The main job: builds the native tools and rehearses a firmware upgrade on the simulated PC.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target norvane-sim mi4tool >/dev/null

# A silent upgrade of the simulated device, from detection to eject, on the virtual clock.
build/native/bin/norvane-sim "$@"
