#!/bin/bash
# SPDX-License-Identifier: MPL-2.0
# Times whole console runs of one or more relaxogram binaries on a data
# directory, several runs each, and checks that they all print the same
# console text (but for the run time and Qt's own notes on standard error)
# and write the same maps. The binaries take turns, run by run, so that a
# change in the machine's load falls on all of them alike.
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
binaries=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps="T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for ((r = 0; r < runs; r++)); do
    for ((b = 0; b < ${#binaries[@]}; b++)); do
        for m in $maps; do rm -f "$dir/$m"; done
        start=$(date +%s%N)
        "${binaries[b]}" --directory "$dir" > "$work/out$b" 2> "$work/err$b"
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 )) >> "$work/walls$b"
        grep -ao 'runtime: [0-9]*' "$work/out$b" | awk '{print $2}' >> "$work/runtimes$b"
        # What the last run of each binary printed and wrote, for the comparison.
        sed 's/runtime: [0-9]*/runtime: N/' "$work/out$b" > "$work/text$b"
        # Qt's own notes about the environment (a widget application without
        # XDG_RUNTIME_DIR says so) are not the program's output.
        grep -v '^QStandardPaths: ' "$work/err$b" > "$work/said$b" || true
        { (cd "$dir" && cat $maps) | md5sum; cat "$work/text$b" "$work/said$b" | md5sum; } > "$work/result$b"
    done
done

status=0
for ((b = 0; b < ${#binaries[@]}; b++)); do
    verdict="reference"
    if [ "$b" -gt 0 ]; then
        if cmp -s "$work/result$b" "$work/result0"; then verdict="identical bytes"; else verdict="DIFFERENT"; status=2; fi
    fi
    printf '%s: wall %s ms, makeMaps %s ms (median of %d), %s\n' "${binaries[b]}" \
        "$(median < "$work/walls$b")" "$(median < "$work/runtimes$b")" "$runs" "$verdict"
done
for m in $maps; do rm -f "$dir/$m"; done
exit $status
