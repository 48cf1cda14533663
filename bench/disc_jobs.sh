#!/bin/sh
# Reading and burning a 700 MB image against the emulated drive, side by
# side in one hyperfine run: the drive layer must not be the bottleneck.
#   bench/disc_jobs.sh [BUILD_DIR]
set -e
build=${1:-build/default}
cli=$(cd "$build" && pwd)/src/cli/orvanta-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
for i in 1 2 3 4 5 6 7; do head -c 100000000 /dev/urandom > "$work/src/f$i.bin"; done
genisoimage -quiet -o "$work/big.iso" "$work/src"
rm -r "$work/src"
bytes=$(wc -c < "$work/big.iso")
echo "image: $bytes bytes"
cd "$work"
hyperfine --warmup 1 --runs 5 --export-json "$work/r.json" \
  -n "read --iso" "$cli --emulated-drive cdrom:$work/big.iso disc read 0 $work/o.iso --iso" \
  -n "read --bin" "$cli --emulated-drive cdrom:$work/big.iso disc read 0 $work/o.bin --bin" \
  -n "burn cdr" "$cli --emulated-drive cdr disc burn 0 $work/big.iso" \
  -n "cp (page cache)" "cp $work/big.iso $work/copy.iso"
python3 - "$work/r.json" "$bytes" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
n = int(sys.argv[2])
for x in r["results"]:
    print(f'{x["command"]:>16}: {x["mean"]:.3f} s  {n / x["mean"] / 1e6:.0f} MB/s of image')
PY
