#!/usr/bin/env bash
# Peak memory and time of mi4tool's make, info, verify and fix-crc on a 16 MiB image, a 1 GiB image and a
# sparse 5 GiB file, each the median of N runs (GNU time: maximum resident set size, elapsed seconds).
#   scripts/bench-mi4tool.sh                 3 runs each, files in a fresh folder under the temp folder
#   scripts/bench-mi4tool.sh --repeat 5 --dir /mnt/other-disk
# NORVANE_BUILD_DIR picks another build folder (default build/bench).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

repeat=3
base="${TMPDIR:-/tmp}"
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --dir) base="$2"; shift 2 ;;
    *) echo "usage: scripts/bench-mi4tool.sh [--repeat N] [--dir DIR]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
build="${NORVANE_BUILD_DIR:-build/bench}"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target mi4tool -j"${NORVANE_JOBS:-8}" >/dev/null
tool="$build/bin/mi4tool"
work=$(mktemp -d "$base/mi4tool-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

texts=(--version-text PLT-3.10-AB-2-XY-7-REL --build-date "Mar 14 2007" --build-text "Build (125)")

# median of the numbers on stdin
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure LABEL PREPARE-COMMAND COMMAND...: runs PREPARE then COMMAND, repeat times; prints the medians.
measure() {
  local label="$1" prepare="$2"; shift 2
  local kib=() secs=()
  for _ in $(seq "$repeat"); do
    eval "$prepare"
    /usr/bin/time -f "%M %e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
      echo "$label: failed: $(cat "$work/err")" >&2; exit 1; }
    read -r k s <"$work/time"
    kib+=("$k"); secs+=("$s")
  done
  local k s
  k=$(printf '%s\n' "${kib[@]}" | median)
  s=$(printf '%s\n' "${secs[@]}" | median)
  printf '| %-30s | %9.1f MiB | %7.2f s |\n' "$label" "$(awk -v k="$k" 'BEGIN { print k / 1024 }')" "$s"
}

# sets imageEnd (offset 20, little-endian) of FILE to N
set_image_end() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($2 & 255)) $((($2 >> 8) & 255)) $((($2 >> 16) & 255)) $((($2 >> 24) & 255)))" |
    dd of="$1" bs=1 seek=20 conv=notrunc status=none
}
# spoils dataCrc so that fix-crc has work to do
spoil() { printf '\x00\x00\x00\x00' | dd of="$1" bs=1 seek=12 conv=notrunc status=none; }

echo "machine: $(nproc) cores, $(uname -m), kernel $(uname -r); files in $work ($(df -T "$work" | awk 'NR==2 {print $2}'))"
echo "mi4tool $("$tool" --version | awk '{print $2}'), $repeat runs each, medians"
echo
echo "| command                        | peak memory   | time      |"
echo "|---|---|---|"
for mib in 16 1024; do
  f="$work/image-$mib.mi4"
  body=$((mib * 1024 * 1024 - 512))
  measure "make ${mib} MiB" "rm -f '$f'" "$tool" make -o "$f" "${texts[@]}" --body-size "$body"
  measure "info ${mib} MiB" ":" "$tool" info "$f"
  measure "verify ${mib} MiB" ":" "$tool" verify "$f"
  measure "fix-crc ${mib} MiB" "spoil '$f'" "$tool" fix-crc "$f"
done

# A sparse 5 GiB file: the version block, then holes; imageEnd at 4 GiB - 1, the largest it can hold.
f="$work/sparse-5g.mi4"
"$tool" make -o "$f" "${texts[@]}" --body-size 236 >/dev/null
truncate -s 5G "$f"
set_image_end "$f" 4294967295
before=$(du -k "$f" | cut -f1)
measure "fix-crc sparse 5 GiB" "spoil '$f'" "$tool" fix-crc "$f"
measure "verify sparse 5 GiB" ":" "$tool" verify "$f"
measure "info sparse 5 GiB" ":" "$tool" info "$f"
after=$(du -k "$f" | cut -f1)
echo
echo "sparse 5 GiB file: $(stat -c %s "$f") bytes, disk blocks in use $before KiB before fix-crc, $after KiB after"
