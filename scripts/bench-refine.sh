#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Times relaxogram-refine on the demo's 64 x 64 phantom and on a 128 x 128 one,
# both matched with the demo's dictionary, side by side with simulating that
# dictionary as example.sh does (relaxogram-simulate with --phantom 64), on
# the same threads, and prints farm-bench's figures and the ratio
# refine / simulate of each (below 1: the refinement is the faster).
#   scripts/bench-refine.sh [THREADS] [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${1:-15} build=${2:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sequence=examples/sequences/hybrid.json
grid=(--t1 15:3000:x1.05 --t2 4:1600:x1.05 --rozptyl 2:6:4 --offresonance -27.5:27.5:5 --match fit)
simulate="$build/tools/simulate/relaxogram-simulate"
for size in 64 128; do
  "$simulate" --quiet --output "$work/phantom$size" --sequence "$sequence" "${grid[@]}" --phantom "$size"
  "$build/app/relaxogram" --directory "$work/phantom$size" --m0 fit >/dev/null
done
for size in 64 128; do
  echo "== refining the ${size} x ${size} phantom (A) against simulating the demo's dictionary (B), $threads threads"
  farm-bench -n 5 --timeout 600 \
    --vs "$simulate --quiet --output $work/simulated --sequence $sequence ${grid[*]} --phantom 64 --threads $threads" \
    -- "$build/tools/refine/relaxogram-refine" --quiet "$work/phantom$size" --sequence "$sequence" --threads "$threads"
done
