#!/usr/bin/env bash
# Builds Relaxogram and runs the console job on the bundled example directory.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target relaxogram
build/app/relaxogram --directory examples/small
