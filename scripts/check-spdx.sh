#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Checks that every tracked source file names its licence in its header: the
# line "SPDX-License-Identifier: MPL-2.0" within its first five lines (after a
# shebang, an XML declaration or a coding line). Source files are the C++
# sources and headers, Python, shell and CMake files, Qt Designer forms, and
# any other tracked file that starts with a shebang. Data, documentation and
# the third-party test vectors are not source files.
#
#   scripts/check-spdx.sh    lists every source file without the line, and
#                            ends with status 1 when there is one
set -euo pipefail
cd "$(dirname "$0")/.."

identifier='SPDX-License-Identifier: MPL-2.0'
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "check-spdx.sh: $(pwd) is not a git work tree" >&2
  exit 2
}

checked=0
missing=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  case "$file" in
    *.cpp | *.h | *.py | *.sh | *.cmake | CMakeLists.txt | */CMakeLists.txt | *.ui) ;;
    *) head -c 2 "$file" | grep -q '^#!' || continue ;;
  esac
  checked=$((checked + 1))
  head -n 5 "$file" | grep -qF "$identifier" || missing+=("$file")
done < <(git ls-files -z -- . ':!:tests/data/' ':!:fuzz/corpus/')

if [ ${#missing[@]} -gt 0 ]; then
  printf '%s\n' "${missing[@]}"
  echo "FAILED: ${#missing[@]} of $checked source files have no \"$identifier\" in their first five lines" >&2
  exit 1
fi
echo "ok: all $checked source files carry \"$identifier\""
