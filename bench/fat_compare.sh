#!/usr/bin/env bash
# FAT disk images side by side with mtools (one warm-cache comparison each,
# hyperfine):
#   opening and listing a 500 MB FAT16 image of 20,000 files
#                                   vs  mdir -/ -b on it
#   adding 1,000 files (about 100 MB) and saving under another name
#                                   vs  cp of the image, the files appended
#                                       with cat, and sync of the copy: the
#                                       copying and flushing a save that is
#                                       renamed into place cannot avoid
# Usage: bench/fat_compare.sh [FILES] [IMAGE_MB]   (default 20000 files, 500 MB)
# Needs the default build, hyperfine, mtools and dosfstools.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-20000}
image_mb=${2:-500}
cli=${ORVANTA_CLI:-build/default/src/cli/orvanta-cli}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/orvanta-fat-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making a FAT16 image of $image_mb MB holding $files files..."
python3 - "$work/tree" "$files" "$image_mb" <<'PY'
import os, sys
root, files, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mb * 1024 * 1024 // 2 // files  # fill about half
block = os.urandom(size)
for i in range(files):
    d = os.path.join(root, f"folder_{i // 200:03d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"File number {i:05d}.dat"), "wb") as fh:
        fh.write(block)
PY
mkfs.fat -F 16 -C "$work/big.img" $((image_mb * 1024)) > /dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/big.img" "$work/tree"/* ::/
rm -rf "$work/tree"
cat "$work/big.img" > /dev/null

echo
echo "== Opening and listing everything"
hyperfine --warmup 1 --runs 5 \
  "$cli fat ls -R --tsv $work/big.img > /dev/null" \
  "MTOOLS_SKIP_CHECK=1 mdir -/ -b -i $work/big.img :: > /dev/null"

echo
echo "== Adding 1,000 files and saving under another name"
python3 - "$work/add" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
block = os.urandom(100 * 1024)
for i in range(1000):
    with open(os.path.join(root, f"added {i:04d}.bin"), "wb") as fh:
        fh.write(block)
PY
cat "$work/add"/* > /dev/null
hyperfine --warmup 1 --runs 3 \
  --prepare "rm -f $work/out.img $work/copy.img" \
  "$cli fat edit $work/big.img --add $work/add / -o $work/out.img" \
  "cp $work/big.img $work/copy.img && cat $work/add/* >> $work/copy.img && sync $work/copy.img"
