#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Orvanta window.
# Arguments are passed to the program (for example an image to open).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/default/src/ui/orvanta "$@"
