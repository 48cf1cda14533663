#!/usr/bin/env bash
# A file of 5 GiB in sections (xorriso -iso-level 3): listing and extracting
# it side by side with 7z x and a plain copy of the same bytes (hyperfine,
# warm cache). Each run starts with the earlier output removed and flushed.
# Usage: bench/large_file.sh [GIB]   (default 5)
# Needs the default build, hyperfine, xorriso and 7z, and about 3 x GIB free.
set -euo pipefail
cd "$(dirname "$0")/.."
gib=${1:-5}
cli=${ORVANTA_CLI:-build/default/src/cli/orvanta-cli}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/orvanta-large-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
# Not sparse: the copy then reads real data from the page cache as the image does.
head -c $((gib << 30)) /dev/urandom > "$work/src/big"
xorriso -as mkisofs -quiet -iso-level 3 -R -J -o "$work/big.iso" "$work/src" 2>/dev/null
rm -rf "$work/src"
cat "$work/big.iso" > /dev/null

echo "== Listing an image with a $gib GiB file"
hyperfine --warmup 1 --runs 5 "$cli ls $work/big.iso" "7z l $work/big.iso > /dev/null"

echo
echo "== Extracting the $gib GiB file"
hyperfine --runs 2 \
  --prepare "rm -rf $work/out $work/copy && mkdir $work/out && sync" \
  "$cli extract $work/big.iso -d $work/out" \
  "7z x -y -o$work/out $work/big.iso > /dev/null" \
  "dd if=$work/big.iso of=$work/copy bs=1M count=$((gib * 1024)) skip=1 status=none"
