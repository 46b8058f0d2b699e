#!/usr/bin/env bash
# Builds Relaxogram and its tools, simulates a dictionary and a 64 x 64 phantom
# into examples/phantom (once), runs the console job on it, exports pictures and
# NIfTI images of the maps, and prints how close the maps come to the truth.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" \
  --target relaxogram relaxogram-simulate relaxogram-export relaxogram-accuracy

phantom=examples/phantom
if [ ! -f "$phantom/Database.txt" ] || [ ! -f "$phantom/DicomData.txt" ]; then
  build/tools/simulate/relaxogram-simulate --output "$phantom" --phantom 64
fi
# Every run appends its rows to the maps; start from empty maps so that the
# pictures and the table show this run alone.
rm -f "$phantom"/{T1map,T2map,rozptyl,OffresonanceMapa,M0mapa}.txt
build/app/relaxogram --directory "$phantom"
echo
build/tools/export/relaxogram-export "$phantom"
build/tools/accuracy/relaxogram-accuracy "$phantom"
