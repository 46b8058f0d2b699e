#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Checks the engine's layers, builds Relaxogram with warnings as errors and runs
# the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/check-layers.sh
scripts/install-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DRELAXOGRAM_WERROR=ON -DRELAXOGRAM_REQUIRE_MPI=ON >/dev/null
cmake --build build --parallel "$(nproc)"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)"
