#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised
# build, and the AddressSanitizer/UBSan build (clang) whose tests include a
# short run of every fuzz target; interop tests included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

status=0
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$((jobs + 1))"
  echo "== $preset tests"
  # Many tests wait on tools and child processes: one more than the cores.
  ctest --preset "$preset" -j "$((jobs + 1))" || status=1
done
exit $status
