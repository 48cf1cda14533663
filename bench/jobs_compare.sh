#!/usr/bin/env bash
# Extraction and conversion side by side with peer tools (one warm-cache
# comparison each, hyperfine):
#   extracting a whole image         vs  7z x, bsdtar -xf
#   iso2bin                          vs  copying a file the size of the BIN
#                                        (cp, which may copy inside the kernel,
#                                        and dd, a plain read/write copy)
#   bin2iso                          vs  bchunk
# Each run starts with the earlier runs' output flushed, so write-back of
# one tool's output does not land in another's time.
# Usage: bench/jobs_compare.sh [IMAGE_MB] [FILES] [ISO_MB]
#        (default 2048 MB in 20000 files, and a 700 MB ISO for the converters)
# Needs the default build, hyperfine, xorriso, 7z, bsdtar and bchunk.
set -euo pipefail
cd "$(dirname "$0")/.."
image_mb=${1:-2048}
files=${2:-20000}
iso_mb=${3:-700}
cli=${ORVANTA_CLI:-build/default/src/cli/orvanta-cli}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/orvanta-jobs-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making a tree of $files files, $image_mb MB in all..."
python3 - "$work/tree" "$files" "$image_mb" <<'PY'
import os, sys
root, files, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mb * 1024 * 1024 // files
block = os.urandom(1 << 20)
for i in range(files):
    d = os.path.join(root, f"folder_{i // 200:04d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file_{i:05d}.dat"), "wb") as fh:
        left = size + (i % 7) * 1000
        while left > 0:
            n = min(left, len(block))
            fh.write(block[:n])
            left -= n
PY
xorriso -as mkisofs -quiet -R -J -o "$work/big.iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"
cat "$work/big.iso" > /dev/null

echo
echo "== Extracting all of a $image_mb MB image of $files files"
hyperfine --warmup 1 --runs 3 \
  --prepare "rm -rf $work/out && mkdir $work/out && sync" \
  "$cli extract $work/big.iso -d $work/out" \
  "7z x -y -o$work/out $work/big.iso > /dev/null" \
  "bsdtar -xf $work/big.iso -C $work/out"
rm -rf "$work/out" "$work/big.iso"

echo
echo "== Converting a $iso_mb MB ISO"
head -c $((iso_mb * 1024 * 1024)) /dev/urandom > "$work/payload"
xorriso -as mkisofs -quiet -o "$work/src.iso" "$work/payload" 2>/dev/null
rm -f "$work/payload"
"$cli" convert iso2bin "$work/src.iso" "$work/ref.bin"
cat "$work/src.iso" "$work/ref.bin" > /dev/null
hyperfine --warmup 1 --runs 3 \
  --prepare "rm -f $work/out.bin $work/out.cue $work/copy.bin && sync" \
  "$cli convert iso2bin $work/src.iso $work/out.bin" \
  "cp $work/ref.bin $work/copy.bin" \
  "dd if=$work/ref.bin of=$work/copy.bin bs=128k status=none"
hyperfine --warmup 1 --runs 3 \
  --prepare "rm -f $work/back.iso $work/bchunk01.iso && sync" \
  "$cli convert bin2iso $work/ref.bin $work/back.iso" \
  "bchunk $work/ref.bin $work/ref.cue $work/bchunk > /dev/null"
