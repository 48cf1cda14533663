#!/usr/bin/env bash
# Content search of a large image side by side with grep (one warm-cache
# comparison, hyperfine):
#   orvanta-cli search --text TEXT IMAGE   vs   grep -F -i -a -c TEXT IMAGE
# The 12-byte text sits only at the end of the last file, so both read every
# byte of file data. grep runs in the C locale, its fastest case.
# Usage: bench/search.sh [IMAGE_MB] [FILES]   (default 2048 MB in 2000 files)
# Needs the default build (or ORVANTA_CLI), hyperfine, xorriso and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
image_mb=${1:-2048}
files=${2:-2000}
text=NeedleInHay7
cli=${ORVANTA_CLI:-build/default/src/cli/orvanta-cli}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/orvanta-search-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making a tree of $files files, $image_mb MB in all..."
python3 - "$work/tree" "$files" "$image_mb" "$text" <<'PY'
import os, sys
root, files, mb, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode()
size = mb * 1024 * 1024 // files
block = os.urandom(1 << 20)
for i in range(files):
    d = os.path.join(root, f"folder_{i // 100:04d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file_{i:05d}.dat"), "wb") as fh:
        left = size
        while left > 0:
            n = min(left, len(block))
            fh.write(block[:n])
            left -= n
        if i == files - 1:
            fh.write(text.lower())
PY
xorriso -as mkisofs -quiet -R -J -o "$work/big.iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"
cat "$work/big.iso" > /dev/null

echo
echo "Hits: $("$cli" search --text "$text" "$work/big.iso" | wc -l) (orvanta-cli), $(LC_ALL=C grep -F -i -a -c "$text" "$work/big.iso") (grep)"
echo "== Searching the content of a $image_mb MB image of $files files for a ${#text}-byte text"
hyperfine --warmup 1 --runs 5 \
  "$cli search --text $text $work/big.iso" \
  "LC_ALL=C grep -F -i -a -c $text $work/big.iso"
