#!/usr/bin/env bash
# The window on a 200,000-file image and on a directory of 50,000 entries.
# Usage: bench/ui_open.sh   (needs the default build, xorriso and python3)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$PWD/build/default/bench/orvanta_ui_bench
work=$(mktemp -d /tmp/orvanta-ui-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(2000):
    p = os.path.join(root, "wide", f"folder_{d:05d}")
    os.makedirs(p)
    for f in range(100):
        open(os.path.join(p, f"file_{f:05d}.txt"), "w").close()
p = os.path.join(root, "deep", "big")
os.makedirs(p)
for f in range(50000):
    open(os.path.join(p, f"entry_{f:06d}.txt"), "w").close()
PY
xorriso -as mkisofs -quiet -R -J -joliet-long -o "$work/wide.iso" "$work/wide" 2>/dev/null
xorriso -as mkisofs -quiet -R -J -joliet-long -o "$work/deep.iso" "$work/deep" 2>/dev/null
export QT_QPA_PLATFORM=offscreen
"$bench" "$work/wide.iso"
"$bench" "$work/deep.iso" big
