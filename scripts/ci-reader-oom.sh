#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# The reader's out-of-memory paths, many times over: the console binary
# under address-space limits, eight runs at a time, where every run must end
# with status 0 or 2 and never by a signal; then the shortage test built with
# AddressSanitizer, in a loop. RELAXOGRAM_OOM_RUNS sets the number of console
# runs (160 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RELAXOGRAM_OOM_RUNS:-160}"
parallel=8

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DRELAXOGRAM_WERROR=ON >/dev/null
cmake --build build --target relaxogram --parallel 4
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAXOGRAM_WERROR=ON \
  -DRELAXOGRAM_SANITIZE=ON >/dev/null
cmake --build build-asan --target tst_readerShortage --parallel 4

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# 25 million numbers, one a line: 200 MB of doubles, more than the limits allow.
{ yes 1 || true; } | head -n $((48 << 19)) >"$scratch/DicomData.txt"
for ((slot = 0; slot < parallel; slot++)); do
  mkdir "$scratch/$slot"
  ln -s "$scratch/DicomData.txt" "$scratch/$slot/DicomData.txt"
  cp examples/small/Database.txt "$scratch/$slot/"
done

echo "== $runs console runs under address-space limits, $parallel at a time"
limits=(204800 153600 262144 307200)
failed=0
for ((i = 0; i < runs; i += parallel)); do
  for ((slot = 0; slot < parallel && i + slot < runs; slot++)); do
    limit="${limits[$(((i / parallel + slot) % ${#limits[@]}))]}"
    (
      ulimit -v "$limit"
      set +e
      RELAXOGRAM_THREADS=15 QT_QPA_PLATFORM=offscreen build/app/relaxogram --directory "$scratch/$slot" \
        >/dev/null 2>"$scratch/err$slot"
      echo "$? $limit" >"$scratch/status$slot"
    ) &
  done
  wait
  for ((slot = 0; slot < parallel && i + slot < runs; slot++)); do
    read -r status limit <"$scratch/status$slot"
    if [[ "$status" != 0 && "$status" != 2 ]]; then
      echo "run $((i + slot)) under ulimit -v $limit ended with status $status:"
      cat "$scratch/err$slot"
      failed=1
    fi
  done
done
[[ "$failed" == 0 ]] || exit 1
echo "every run ended with status 0 or 2"

echo "== Shortage test with AddressSanitizer, 10 times"
for ((i = 0; i < 10; i++)); do
  QT_QPA_PLATFORM=offscreen build-asan/tests/tst_readerShortage -silent
done
