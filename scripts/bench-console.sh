#!/bin/bash
# Times whole console runs of one or more relaxogram binaries on a data
# directory, several runs each, and checks that they all print the same
# console text (but for the run time) and write the same maps.
# Usage: scripts/bench-console.sh DIR RUNS BINARY [BINARY...]
# Prints per binary: the median wall time of the run and the median run time
# makeMaps reports, in milliseconds.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 DIR RUNS BINARY [BINARY...]" >&2
    exit 1
fi
dir=$1 runs=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps="T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

status=0
reference=""
for binary in "$@"; do
    walls=() runtimes=()
    for ((r = 0; r < runs; r++)); do
        for m in $maps; do rm -f "$dir/$m"; done
        start=$(date +%s%N)
        "$binary" --directory "$dir" > "$work/out" 2> "$work/err"
        end=$(date +%s%N)
        walls+=($(( (end - start) / 1000000 )))
        runtimes+=($(grep -ao 'runtime: [0-9]*' "$work/out" | awk '{print $2}'))
    done
    sed 's/runtime: [0-9]*/runtime: N/' "$work/out" > "$work/text"
    (cd "$dir" && cat $maps) | md5sum > "$work/maps"
    cat "$work/text" "$work/err" | md5sum >> "$work/maps"
    verdict="reference"
    if [ -n "$reference" ]; then
        if cmp -s "$work/maps" "$reference"; then verdict="identical bytes"; else verdict="DIFFERENT"; status=2; fi
    else
        reference="$work/reference"
        cp "$work/maps" "$reference"
    fi
    printf '%s: wall %s ms, makeMaps %s ms (median of %d), %s\n' "$binary" \
        "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${runtimes[@]}" | median)" \
        "$runs" "$verdict"
done
for m in $maps; do rm -f "$dir/$m"; done
exit $status
