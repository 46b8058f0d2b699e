#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Kills console runs with SIGKILL at random moments (half of them while the
# maps are being written) and checks that the next run always restores the
# maps: every map as it was before the killed run, or with all of its rows,
# never a partial row, and the same number of rows in all five maps.
#
#   scripts/kill-check.sh [SIZE] [KILLS] [BINARY]   (defaults: 2048 50 build/app/relaxogram)
set -euo pipefail
cd "$(dirname "$0")/.."
size="${1:-2048}"
kills="${2:-50}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A copy, so that a rebuild meanwhile does not change the program under test.
cp "${3:-build/app/relaxogram}" "$scratch/relaxogram"
binary="$scratch/relaxogram"
dir="$scratch/data"
mkdir "$dir"
maps=(T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt)
values=("100 " "10 " "1 " "0 " "1000 ")   # what every pixel gets in each map

# Every pixel lies nearest the first of two entries, so each map's rows are known.
awk -v n="$size" 'BEGIN { for (r = 0; r < n; r++) for (c = 0; c < n; c++)
                            printf "0.1 0 0 0 0 0 0 0 0 0 0 %d %d\n", r, c }' >"$dir/DicomData.txt"
printf '0 0 0 0 0 0 0 0 0 0 0 100 10 1 0 1000\n1 1 1 1 1 1 1 1 1 1 1 200 20 2 5 2000\n' \
  >"$dir/Database.txt"
for m in "${maps[@]}"; do printf '7 7 \n' >"$dir/$m"; done
seed=5   # bytes of the seed row
run_bytes=()
for i in "${!maps[@]}"; do
  run_bytes[i]=$(( (${#values[i]} * size + 1) * size ))
done

# One run to its end gives the time a run takes.
start=$(date +%s%N)
QT_QPA_PLATFORM=offscreen "$binary" --directory "$dir" >/dev/null 2>&1
duration_ms=$(( ($(date +%s%N) - start) / 1000000 ))
for m in "${maps[@]}"; do truncate -s "$seed" "$dir/$m"; done
echo "a run on a ${size}x${size} image takes ${duration_ms} ms; killing $kills runs"

rolled_back=0
while_writing=0
for ((k = 1; k <= kills; k++)); do
  QT_QPA_PLATFORM=offscreen "$binary" --directory "$dir" >/dev/null 2>&1 &
  pid=$!
  if ((k % 2 == 0)); then
    # Inside the write: once the journal is there, after up to 100 ms.
    while [[ ! -e "$dir/.relaxogram-journal" ]] && kill -0 "$pid" 2>/dev/null; do :; done
    sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  else
    sleep "$(awk -v d="$duration_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", d * 1.1 * r / 32768 / 1000 }')"
  fi
  [[ -e "$dir/.relaxogram-journal" ]] && while_writing=$((while_writing + 1))
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  # The next run restores, then adds its own rows.
  QT_QPA_PLATFORM=offscreen "$binary" --directory "$dir" >/dev/null 2>"$scratch/err" || {
    echo "kill $k: the run after it failed:"; cat "$scratch/err"; exit 1; }
  grep -q "cut back from" "$scratch/err" && rolled_back=$((rolled_back + 1))
  whole=""
  for i in "${!maps[@]}"; do
    bytes=$(stat -c %s "$dir/${maps[i]}")
    rows=$(( (bytes - seed) / run_bytes[i] ))
    if (( bytes - seed != rows * run_bytes[i] )) || [[ "$(tail -c 1 "$dir/${maps[i]}" | od -An -c | tr -d ' ')" != '\n' ]]; then
      echo "kill $k: ${maps[i]} holds $bytes bytes, not whole runs of ${run_bytes[i]} after the seed"
      exit 1
    fi
    whole+="$rows "
  done
  if [[ "$whole" != "1 1 1 1 1 " && "$whole" != "2 2 2 2 2 " ]]; then
    echo "kill $k: the maps hold unequal runs: $whole"
    exit 1
  fi
  for m in "${maps[@]}"; do truncate -s "$seed" "$dir/$m"; done
done
echo "all $kills kills restored: $while_writing landed while the journal was on disk," \
     "$rolled_back next runs rolled maps back"
