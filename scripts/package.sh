#!/usr/bin/env bash
# The one command for the release: installs what is missing, builds the Windows binaries and makes
# build/mingw/packages/Norvane-VERSION-win64.zip and .msi. Signed when NORVANE_SIGN_PFX and
# NORVANE_SIGN_PASSWORD are set (see scripts/sign.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target packages
