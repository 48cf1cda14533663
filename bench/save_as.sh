#!/usr/bin/env bash
# Save As of a large tree side by side with genisoimage and xorriso, peak
# memory, and the bytes a Save in place writes after adding one file.
# Usage: bench/save_as.sh [FILES] [TOTAL_MB]   (default 20000 files, 2048 MB)
# Needs the default build, hyperfine, genisoimage, xorriso and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-20000}
total_mb=${2:-2048}
cli=${ORVANTA_CLI:-$PWD/build/default/src/cli/orvanta-cli}
work=$(mktemp -d /tmp/orvanta-save-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "Making a tree of $files files, $total_mb MB in all..."
python3 - "$work/tree" "$files" "$total_mb" <<'PY'
import os, sys
root, files, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) << 20
size = total // files
block = os.urandom(1 << 20)
for i in range(files):
    d = os.path.join(root, f"dir_{i // 200:04d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file_{i:06d}.dat"), "wb") as fh:
        left = size
        while left > 0:
            n = min(left, len(block))
            fh.write(block[:n])
            left -= n
PY

# Each run starts with the previous run's output gone and flushed, so no
# run pays for another's writeback.
hyperfine --warmup 1 --runs 5 \
  --prepare "rm -f $work/ours.iso $work/geniso.iso $work/xorriso.iso; sync" \
  "$cli build --rockridge -o $work/ours.iso $work/tree" \
  "genisoimage -quiet -J -R -o $work/geniso.iso $work/tree" \
  "xorriso -as mkisofs -quiet -J -R -o $work/xorriso.iso $work/tree"

echo "Peak memory of Save As:"
/usr/bin/time -f "%M KiB" "$cli" build --rockridge -o "$work/ours.iso" "$work/tree"

echo "Save in place after adding one small file (512-byte blocks written):"
echo small > "$work/small.txt"
/usr/bin/time -f "%O blocks written" "$cli" edit "$work/ours.iso" --add "$work/small.txt" --in-place
