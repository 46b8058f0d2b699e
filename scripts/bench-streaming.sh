#!/bin/bash
# SPDX-License-Identifier: MPL-2.0
# Times whole console runs on a data directory with the dictionary held in
# memory and streamed under a memory budget, several runs each, checks that
# both print the same text (but for the run time) and write the same maps,
# and prints the time per dictionary entry of each and their ratio.
# Usage: scripts/bench-streaming.sh DIR RUNS BUDGET [BINARY]
#   BUDGET as RELAXOGRAM_MEMORY takes it (e.g. 64M); BINARY build/app/relaxogram.
# A directory to try: build/bench/relaxogram-bench --case large --write-case /tmp/large
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 DIR RUNS BUDGET [BINARY]" >&2
    exit 1
fi
dir=$1 runs=$2 budget=$3 binary=${4:-build/app/relaxogram}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps="T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt"
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

declare -A wall peak
for mode in memory streamed; do
    walls=() peaks=()
    for ((r = 0; r < runs; r++)); do
        for m in $maps; do rm -f "$dir/$m"; done
        if [ "$mode" = memory ]; then memory=1T; else memory=$budget; fi
        start=$(date +%s%N)
        RELAXOGRAM_MEMORY=$memory /usr/bin/time -f %M -o "$work/peak" \
            "$binary" --directory "$dir" > "$work/out" 2> "$work/err"
        end=$(date +%s%N)
        walls+=($(( (end - start) / 1000000 )))
        peaks+=($(tail -1 "$work/peak"))
    done
    sed 's/runtime: [0-9]*/runtime: N/' "$work/out" > "$work/text"
    { (cd "$dir" && cat $maps); cat "$work/text" "$work/err"; } | md5sum > "$work/$mode.sum"
    wall[$mode]=$(printf '%s\n' "${walls[@]}" | median)
    peak[$mode]=$(printf '%s\n' "${peaks[@]}" | median)
done
for m in $maps; do rm -f "$dir/$m"; done
entries=$(grep -ao 'DatabaseDataSize = [0-9]*' "$work/err" | awk '{print $3}')
verdict="identical bytes"
cmp -s "$work/memory.sum" "$work/streamed.sum" || verdict="DIFFERENT"
for mode in memory streamed; do
    awk -v m="$mode" -v w="${wall[$mode]}" -v e="$entries" -v p="${peak[$mode]}" \
        'BEGIN { printf "%-9s wall %6d ms, %.1f ns per entry, peak RSS %d MB\n", m, w, w * 1e6 / e, p / 1024 }'
done
awk -v a="${wall[streamed]}" -v b="${wall[memory]}" -v e="$entries" -v r="$runs" -v v="$verdict" -v bu="$budget" \
    'BEGIN { printf "streamed / in memory: %.2f (%d entries, budget %s, median of %d), %s\n", a / b, e, bu, r, v }'
[ "$verdict" = "identical bytes" ]
