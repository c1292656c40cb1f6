#!/usr/bin/env bash
# Makes the release's two packages from a mingw build: Norvane-VERSION-win64.zip and Norvane-VERSION-win64.msi.
#
#   scripts/make-packages.sh BIN_DIR OUT_DIR VERSION README_TXT
#
# BIN_DIR holds the built Norvane.exe, NorvaneUI.dll, NorvaneRun.exe, mi4tool.exe and NorvaneTrace.exe; README_TXT is
# the generated README.txt. The binaries are stripped and, when NORVANE_SIGN_PFX is set (see
# scripts/sign.sh), signed before they are listed in SHA256SUMS.txt and packed; the MSI is signed
# too. The build's `packages` target calls this; scripts/package.sh is the one command for it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)

bin=$1
out=$2
version=$3
readme=$4
name=Norvane-$version-win64
binaries=(Norvane.exe NorvaneUI.dll NorvaneRun.exe mi4tool.exe NorvaneTrace.exe)

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/$name
rm -rf "$stage" "$out/$name.zip" "$out/$name.msi"
mkdir -p "$stage"

for b in "${binaries[@]}"; do
  cp "$bin/$b" "$stage/$b"
  x86_64-w64-mingw32-strip --strip-unneeded "$stage/$b"
done
if [ -n "${NORVANE_SIGN_PFX:-}" ]; then
  (cd "$stage" && bash "$here/sign.sh" "${binaries[@]}")
fi
cp "$source_dir/packaging/DeviceConfiguration.ini" "$stage/"
cp "$readme" "$stage/README.txt"

# The list in the format of sha256sum, one line a file, CRLF for Windows' editors.
files=("${binaries[@]}" DeviceConfiguration.ini README.txt)
(cd "$stage" && sha256sum "${files[@]}" | sed 's/$/\r/' >SHA256SUMS.txt)

(cd "$out" && TZ=UTC zip -q -X -r "$name.zip" "$name")

# wixl has no attributes for these two: the configuration's component is permanent (0x10) and
# never overwritten (0x80) besides 64-bit (0x100), so an administrator's DeviceConfiguration.ini
# survives upgrade and removal; and removal takes the errorLog.log that runs leave (mode 2).
msi=$out/$name.msi
# wixl takes the sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D Version="$version" -D SourceDir=. -o "$msi" "$source_dir/packaging/Norvane.wxs")
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
msiinfo export "$msi" Component >"$tables/Component.idt"
awk -F'\t' 'BEGIN { OFS = "\t" } NR > 3 && $1 == "Configuration" { $4 = 400 } { print }' \
  "$tables/Component.idt" >"$tables/Component.new" && mv "$tables/Component.new" "$tables/Component.idt"
printf 'FileKey\tComponent_\tFileName\tDirProperty\tInstallMode\r\ns72\ts72\tS255\ts72\ti2\r\nRemoveFile\tFileKey\r\nResultLog\tHost\terrorLog.log\tINSTALLDIR\t2\r\n' \
  >"$tables/RemoveFile.idt"
(cd "$tables" && msibuild "$msi" -i Component.idt RemoveFile.idt)
if [ -n "${NORVANE_SIGN_PFX:-}" ]; then
  bash "$here/sign.sh" "$msi"
fi

echo "$out/$name.zip"
echo "$msi"
