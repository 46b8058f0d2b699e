#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Fails on an include that runs up the engine's layers. The engine's folders,
# from the bottom: base/, then read/ and match/ side by side, maps/, run/.
# A file includes only from its own folder and the ones below it, and names
# the folder in every include of the engine's own ("base/workerPool.h").
# Reads the include lines alone; needs bash, grep and sed.
# Usage: scripts/check-layers.sh [ENGINE_DIR], by default the engine of this tree.
set -euo pipefail
if [ $# -gt 0 ]; then
  engine="$1"
else
  cd "$(dirname "$0")/.."
  engine=engine
fi

rank() {
  case "$1" in
  base) echo 0 ;;
  read | match) echo 1 ;;
  maps) echo 2 ;;
  run) echo 3 ;;
  *) echo -1 ;;
  esac
}

faults=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  included="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${rest#*:}")"
  from="$(basename "$(dirname "$file")")"
  from_rank="$(rank "$from")"
  if [[ "$included" != */* ]]; then
    # A bare name: found by its file name, and named as a fault of its own.
    found="$(find "$engine" -name "$included" -print -quit)"
    [ -n "$found" ] || continue  # not the engine's: a generated or a system header
    folder="$(basename "$(dirname "$found")")"
    echo "$file:$line: \"$included\" names no folder; include it as \"$folder/$included\""
    faults=$((faults + 1))
  else
    folder="${included%%/*}"
  fi
  to_rank="$(rank "$folder")"
  if [ "$from_rank" -lt 0 ]; then
    echo "$file:$line: $file lies in no layer of the engine (base, read, match, maps, run)"
    faults=$((faults + 1))
  elif [ "$to_rank" -lt 0 ]; then
    echo "$file:$line: \"$included\" is no header of the engine's layers"
    faults=$((faults + 1))
  elif [ "$to_rank" -gt "$from_rank" ]; then
    echo "$file:$line: \"$included\" runs up from $from/ into $folder/"
    faults=$((faults + 1))
  fi
done < <(grep -rHn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' "$engine")

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults includes break the engine's layers" >&2
  exit 1
fi
echo "check-layers: every include of the engine keeps to its layers"
