#!/usr/bin/env bash
# The release's packages: signed with a throwaway certificate made here, the signatures verified,
# the zip's files, their SHA-256 list, README.txt in CRLF with every status, the MSI's tables; and
# an unsigned build when no certificate is given (its MSI, a later version, serves the upgrade test).
#
#   PackageTest.sh BIN_DIR WORK_DIR VERSION README_TXT NEXT_VERSION
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)
bin=$1 work=$2 version=$3 readme=$4 next=$5
name=Norvane-$version-win64
fail() { echo "FAIL: $*" >&2; exit 1; }
# A tool's whole output, then the search: in a pipe, grep -q leaves at the first match and the tool,
# still writing, dies of SIGPIPE, which pipefail reports as a failure (seen with windres under load).
msi_table() { msiinfo export "$msi" "$1" | tr -d '\r'; }

rm -rf "$work"
mkdir -p "$work/cert"
cd "$work/cert"

# A certificate authority and a code-signing certificate of its, both for two days only, and a
# password nobody knows beforehand.
password=$(openssl rand -hex 16)
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Norvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Norvane Test Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 \
  -extfile signer.ext 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.pfx \
  -passout "pass:$password"

echo "== signed packages"
NORVANE_SIGN_PFX="$work/cert/signer.pfx" NORVANE_SIGN_PASSWORD="$password" \
  bash "$scripts/make-packages.sh" "$bin" "$work/signed" "$version" "$readme" >/dev/null
zip=$work/signed/$name.zip
msi=$work/signed/$name.msi
[ -f "$zip" ] && [ -f "$msi" ] || fail "no zip or no MSI"
if grep -rqF "$password" "$work/signed"; then fail "the password ended up in the packages"; fi

expected=$(printf '%s\n' DeviceConfiguration.ini Norvane.exe NorvaneRun.exe NorvaneTrace.exe NorvaneUI.dll README.txt \
  SHA256SUMS.txt mi4tool.exe | sort)
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$name/||" | sort)
[ "$listed" = "$expected" ] || fail "the zip holds: $listed"
unzip -q "$zip" -d "$work/unzipped"
cd "$work/unzipped/$name"

echo "== SHA-256 list"
sums=$(tr -d '\r' <SHA256SUMS.txt | sed -E 's/^[0-9a-f]{64}  //' | sort)
[ "$sums" = "$(grep -v SHA256SUMS.txt <<<"$expected")" ] || fail "SHA256SUMS.txt lists: $sums"
[ "$(grep -c $'\r$' SHA256SUMS.txt)" -eq 7 ] || fail "SHA256SUMS.txt is not CRLF"
tr -d '\r' <SHA256SUMS.txt | sha256sum --quiet -c - || fail "a file differs from its SHA-256"

echo "== README.txt"
lines=$(wc -l <README.txt)
[ "$lines" -gt 100 ] || fail "README.txt has $lines lines"
[ "$(grep -c $'\r$' README.txt)" -eq "$lines" ] || fail "README.txt has lines without CRLF"
[ "$(tail -c 2 README.txt | od -An -c | tr -d ' ')" = '\r\n' ] || fail "README.txt does not end with CRLF"
for code in 0 1 2 3 4 5 6 7 8 9 10; do
  grep -q "^  $code  *status $code: \"" README.txt || fail "README.txt has no row for status $code"
done
for code in 100 101 102; do grep -q "^  $code   NorvaneRun: " README.txt || fail "README.txt has no row for $code"; done
grep -q "What to do: no image configured: set ImageName" README.txt || fail "README.txt lacks the advice"
grep -q "msiexec /i $name.msi /qn" README.txt || fail "README.txt lacks the install command"

echo "== signatures"
for f in Norvane.exe NorvaneUI.dll NorvaneRun.exe mi4tool.exe NorvaneTrace.exe "$msi"; do
  out=$(osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$f" 2>&1) || fail "$f: $out"
  grep -q "Signature verification: ok" <<<"$out" || fail "$f: $out"
  grep -q "Norvane Test Signer" <<<"$out" || fail "$f is not signed by the test certificate"
done
# Stripping and signing keep each binary's version resource.
for f in Norvane.exe NorvaneUI.dll NorvaneRun.exe mi4tool.exe NorvaneTrace.exe; do
  rc=$(x86_64-w64-mingw32-windres -i "$f" -O rc 2>/dev/null) || fail "$f: windres cannot read it"
  grep -qF "VALUE \"FileVersion\", \"$version\"" <<<"$rc" || fail "$f lost its version resource"
done
# Another authority does not vouch for them.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cert/other.key" -out "$work/cert/other.pem" -days 2 \
  -subj "/CN=Other CA" 2>/dev/null
if osslsigncode verify -CAfile "$work/cert/other.pem" -in NorvaneRun.exe >/dev/null 2>&1; then
  fail "the signature verifies against a foreign authority"
fi

echo "== MSI tables"
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
grep -qP '^Configuration\t\{[0-9A-F-]+\}\tINSTALLDIR\t400\t' <<<"$(msi_table Component)" ||
  fail "the configuration's component is not permanent and never overwritten"
grep -qP '^ResultLog\tHost\terrorLog\.log\tINSTALLDIR\t2$' <<<"$(msi_table RemoveFile)" ||
  fail "removal does not take errorLog.log"
grep -qP "^ProductVersion\t$version$" <<<"$(msi_table Property)" || fail "ProductVersion"
[ "$(msiinfo export "$msi" File | tail -n +4 | wc -l)" -eq 8 ] || fail "the MSI does not hold the eight files"
grep -qP '^INSTALLDIR\tProgramFiles64Folder\tNorvane$' <<<"$(msi_table Directory)" ||
  fail "not installed under Program Files"

echo "== unsigned packages of the next version"
bash "$scripts/make-packages.sh" "$bin" "$work/next" "$next" "$readme" >/dev/null
if osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$work/next/Norvane-$next-win64/NorvaneRun.exe" >/dev/null 2>&1; then
  fail "signed without a certificate"
fi
echo "packages: ok"
