#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Prints, tube by tube, the median T1 and T2 errors of a phantom's matched
# maps (DIR) beside those of its refined maps (DIR/refined), and the floor an
# unbiased estimate could reach: 0.674 x the Cramer-Rao bound at the
# phantom's SNR.
#   scripts/refined-accuracy.sh DIR SEQUENCE SNR [BUILD]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 DIR SEQUENCE SNR [BUILD]" >&2; exit 2; }
dir=$1 sequence=$2 snr=$3 build=${4:-$(dirname "$0")/../build}
accuracy="$build/tools/accuracy/relaxogram-accuracy"
matched=$("$accuracy" "$dir" --sequence "$sequence" --snr "$snr")
refined=$("$accuracy" "$dir/refined" --truth "$dir/truth")
echo "Median absolute relative error per tube: matched, refined, and 0.674 x the Cramer-Rao bound at SNR $snr"
paste <(echo "$matched" | tail -n +3) <(echo "$refined" | tail -n +3) | awk '
  BEGIN { printf "%-7s %7s %9s | %8s %8s %8s | %8s %8s %8s\n", "tube", "T1 (ms)", "T2 (ms)",
          "T1 match", "refined", "floor", "T2 match", "refined", "floor" }
  { printf "%-7s %7s %9s | %8s %8s %8s | %8s %8s %8s\n", $1, $3, $4, $5, $14, $8, $6, $15, $9 }'
