#!/usr/bin/env bash
# Opening and listing a large image, side by side with isoinfo, xorriso and
# 7z, and the peak memory per node.
# Usage: bench/open_and_list.sh [FILES] [DIRS]   (default 200000 files in 2000 folders;
#        1000000 5000 checks that a million files open within 1 GB)
# Needs the default build, hyperfine, xorriso, isoinfo and 7z.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
dirs=${2:-2000}
cli=build/default/src/cli/orvanta-cli
work=$(mktemp -d /tmp/orvanta-open-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "Making a tree of $files files in $dirs folders..."
python3 - "$work/tree" "$files" "$dirs" <<'PY'
import os, sys
root, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = files // dirs
for d in range(dirs):
    p = os.path.join(root, f"folder_{d:05d}")
    os.makedirs(p)
    for f in range(per):
        with open(os.path.join(p, f"file_with_a_longer_name_{f:05d}.txt"), "w") as fh:
            fh.write("x")
PY
xorriso -as mkisofs -quiet -R -J -joliet-long -o "$work/big.iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"

hyperfine --warmup 1 --runs 5 \
  "$cli ls -R --tsv $work/big.iso > /dev/null" \
  "isoinfo -R -l -i $work/big.iso > /dev/null" \
  "xorriso -indev $work/big.iso -find / -exec lsdl > /dev/null 2>&1" \
  "7z l $work/big.iso > /dev/null"

echo "Peak memory of orvanta-cli ls -R --tsv, less that of an image of one file:"
peak=$( { /usr/bin/time -f "%M" "$cli" ls -R --tsv "$work/big.iso" > /dev/null; } 2>&1 | tail -1)
echo x > "$work/one.txt"
xorriso -as mkisofs -quiet -R -J -o "$work/one.iso" "$work/one.txt" 2>/dev/null
base=$( { /usr/bin/time -f "%M" "$cli" ls -R --tsv "$work/one.iso" > /dev/null; } 2>&1 | tail -1)
nodes=$((files + dirs + 1))
echo "$peak KiB peak, $(( (peak - base) * 1024 / nodes )) bytes per node"
