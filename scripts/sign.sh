#!/usr/bin/env bash
# Signs Windows binaries and MSI packages in place with Authenticode (Debian's osslsigncode).
#
#   NORVANE_SIGN_PFX=cert.pfx NORVANE_SIGN_PASSWORD=... scripts/sign.sh FILE...
#
# The certificate and its password come from the environment only: NORVANE_SIGN_PFX names a
# PKCS#12 file with the code-signing key and its chain, NORVANE_SIGN_PASSWORD holds its password
# (read by osslsigncode from a pipe, so it shows in no process list), NORVANE_SIGN_TIMESTAMP may
# name a time-stamping server.
set -euo pipefail

: "${NORVANE_SIGN_PFX:?NORVANE_SIGN_PFX must name the PKCS#12 certificate file}"
[ -r "$NORVANE_SIGN_PFX" ] || { echo "sign.sh: cannot read $NORVANE_SIGN_PFX" >&2; exit 1; }

for file in "$@"; do
  args=(sign -pkcs12 "$NORVANE_SIGN_PFX" -h sha256 -n Norvane -in "$file" -out "$file.signed")
  if [ -n "${NORVANE_SIGN_TIMESTAMP:-}" ]; then args+=(-ts "$NORVANE_SIGN_TIMESTAMP"); fi
  rm -f "$file.signed"
  if ! printf '%s' "${NORVANE_SIGN_PASSWORD:-}" | osslsigncode "${args[@]}" -readpass - >"$file.signlog" 2>&1; then
    cat "$file.signlog" >&2
    rm -f "$file.signed" "$file.signlog"
    echo "sign.sh: could not sign $file" >&2
    exit 1
  fi
  rm -f "$file.signlog"
  mv "$file.signed" "$file"
done
