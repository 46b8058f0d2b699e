#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Builds Relaxogram and its tools, simulates a dictionary and a 64 x 64 phantom
# of the hybrid sequence into examples/phantom (again whenever the sequence or
# the grid has changed since it was made), runs the console job on it with M0
# fitted to each pixel, exports
# pictures and NIfTI images of the maps, refines every pixel's match beyond the
# grid (relaxogram-refine, into examples/phantom/refined), and prints how close
# the matched and the refined maps come to the truth, beside the floor of the
# Cramer-Rao bound.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" \
  --target relaxogram relaxogram-simulate relaxogram-export relaxogram-accuracy relaxogram-refine

phantom=examples/phantom
sequence=examples/sequences/hybrid.json
# T1 and T2 in steps of 5 %, each a little beyond the phantom's range, and
# a single M0: the run fits M0 to each pixel (--m0 fit); 212,328 entries.
grid=(--t1 15:3000:x1.05 --t2 4:1600:x1.05 --rozptyl 2:6:4 --offresonance -27.5:27.5:5 --match fit)
# The phantom's noise, given so that the accuracy's floor is for the same SNR.
snr=100
# What the phantom directory was made from; a directory from another sequence
# or grid (or from before there was a stamp) is made anew.
stamp="sequence $(sha256sum "$sequence" | cut -d' ' -f1) grid ${grid[*]} phantom 64 snr $snr"
if [ "$(cat "$phantom/made-from.txt" 2>/dev/null)" != "$stamp" ] \
  || [ ! -f "$phantom/Database.txt" ] || [ ! -f "$phantom/DicomData.txt" ]; then
  rm -rf "$phantom"
  build/tools/simulate/relaxogram-simulate --output "$phantom" --sequence "$sequence" "${grid[@]}" --phantom 64 --snr "$snr"
  echo "$stamp" > "$phantom/made-from.txt"
fi
# Every run appends its rows to the maps; start from empty maps so that the
# pictures and the table show this run alone.
rm -f "$phantom"/{T1map,T2map,rozptyl,OffresonanceMapa,M0mapa}.txt
build/app/relaxogram --directory "$phantom" --m0 fit
echo
build/tools/export/relaxogram-export "$phantom"
build/tools/refine/relaxogram-refine "$phantom" --sequence "$sequence"
echo
scripts/refined-accuracy.sh "$phantom" "$sequence" "$snr" build
