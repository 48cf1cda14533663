#!/usr/bin/env bash
# Listing a UDF volume of many files (the files live in UDF alone), side by
# side with 7z; reading one large file out of it beside cp; and building a
# bridge image with --udf beside one without.
# Usage: bench/udf_list.sh [FILES] [DIRS]   (default 100000 files in 1000 folders)
# Needs the default build, hyperfine and 7z.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
dirs=${2:-1000}
cli=$PWD/build/default/src/cli/orvanta-cli
work=$(mktemp -d /tmp/orvanta-udf-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "Making a tree of $files files in $dirs folders and a 1 GiB file..."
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
head -c 1G /dev/urandom > "$work/tree/large.bin"
(cd "$work/tree" && "$cli" build --udf -o "$work/bridge.iso" folder_* large.bin >/dev/null)

(cd "$work/tree" && "$cli" build --udf -o "$work/large-bridge.iso" large.bin >/dev/null)

# The same volume without its ISO 9660 side: the UDF recognition sequence
# moves up to sector 16, where a UDF-only disc has it.
udf_only() {
python3 - "$1" "$2" <<'PY'
import shutil, sys
src, dst = sys.argv[1], sys.argv[2]
shutil.copyfile(src, dst)
with open(dst, "r+b") as f:
    f.seek(16 * 2048); head = f.read(16 * 2048)
    first = 0
    while head[first * 2048 + 1:first * 2048 + 6] == b"CD001": first += 1
    seq = head[first * 2048:(first + 3) * 2048]
    f.seek(16 * 2048); f.write(seq + bytes((first) * 2048))
PY
}
udf_only "$work/bridge.iso" "$work/udf.iso"
udf_only "$work/large-bridge.iso" "$work/large.iso"
"$cli" info "$work/udf.iso" | grep tree:

hyperfine --warmup 1 --runs 5 \
  "$cli ls -R --tsv $work/udf.iso > /dev/null" \
  "7z l -tudf $work/udf.iso > /dev/null"

echo "Reading a 1 GiB file out of a UDF volume, beside cp of the same bytes (page-cached):"
hyperfine --warmup 1 --runs 5 --prepare "rm -rf $work/out $work/copy.bin" \
  "$cli extract $work/large.iso /large.bin -d $work/out" \
  "cp $work/tree/large.bin $work/copy.bin"

echo "Building with and without the UDF tree:"
hyperfine --runs 3 --prepare "rm -f $work/b.iso" \
  "cd $work/tree && $cli build -o $work/b.iso folder_* large.bin" \
  "cd $work/tree && $cli build --udf -o $work/b.iso folder_* large.bin"
