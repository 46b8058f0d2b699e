#!/bin/bash
# SPDX-License-Identifier: MPL-2.0
# Times relaxogram-mpi under mpirun against the console run on one data
# directory, and checks that every run prints the console run's text (but
# for the run time) and writes the same maps.
# Usage: scripts/bench-mpi.sh BUILD DIR [RUNS] [RANKS...]   (defaults: 3 runs, ranks 1 2 4)
# Environment: THREADS_PER_RANK=T gives every rank T threads (a node of T
# cores each, the console run T threads); unset, the ranks share this
# machine's CPUs and the console run takes them all.
# Prints the median wall time of each run in milliseconds and its speed-up
# over one rank of the same mode and over the console run.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD DIR [RUNS] [RANKS...]" >&2
    exit 1
fi
build=$1 dir=$2 runs=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
ranks=("$@")
[ ${#ranks[@]} -gt 0 ] || ranks=(1 2 4)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps="T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt"
export QT_QPA_PLATFORM=offscreen
# Qt warns on standard error when this is missing, and only relaxogram starts Qt's GUI part.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
launcher=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)
if [ -n "${THREADS_PER_RANK:-}" ]; then
    export RELAXOGRAM_THREADS=$THREADS_PER_RANK
    echo "every rank and the console run: $THREADS_PER_RANK threads"
else
    echo "the ranks share the $(nproc) CPUs of this machine; the console run takes them all"
fi

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# run LABEL COMMAND...: prints the median wall time; compares the output
# with the first run's and notes a difference in $work/differ.
run() {
    local label=$1
    shift
    local walls=()
    for ((r = 0; r < runs; r++)); do
        for m in $maps; do rm -f "$dir/$m"; done
        local start end
        start=$(date +%s%N)
        "$@" > "$work/out" 2> "$work/err" || true
        end=$(date +%s%N)
        walls+=($(( (end - start) / 1000000 )))
    done
    { sed 's/runtime: [0-9]*/runtime: N/' "$work/out"; cat "$work/err"; (cd "$dir" && cat $maps); } \
        | md5sum > "$work/this"
    if [ ! -e "$work/reference" ]; then
        cp "$work/this" "$work/reference"
    elif ! cmp -s "$work/this" "$work/reference"; then
        echo "$label: output or maps DIFFER from the console run" >&2
        touch "$work/differ"
    fi
    printf '%s\n' "${walls[@]}" | median
}

console=$(run console "$build/app/relaxogram" --directory "$dir")
printf '%-34s %8s ms\n' "relaxogram --directory" "$console"
for mode in dictionary pixels; do
    one=""
    for n in "${ranks[@]}"; do
        ms=$(run "$mode $n" "${launcher[@]}" -np "$n" "$build/tools/mpi/relaxogram-mpi" \
             --directory "$dir" --shard "$mode")
        [ -n "$one" ] || one=$ms
        printf '%-34s %8s ms   %5.2fx one rank   %5.2fx console\n' "mpirun -np $n --shard $mode" "$ms" \
            "$(awk "BEGIN {print $one / $ms}")" "$(awk "BEGIN {print $console / $ms}")"
    done
done
[ ! -e "$work/differ" ] || exit 2
echo "all runs: the console run's text and maps"
