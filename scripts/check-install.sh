#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Checks an installed Relaxogram the way a user meets it, from outside the
# source tree: the programs, their --help and manual pages, the example data,
# the documentation and the desktop entry, and one console run on a copy of
# the installed examples/small.
#
#   scripts/check-install.sh BUILD_DIR        installs BUILD_DIR into a scratch
#                                             prefix, moves the prefix elsewhere
#                                             (an installed tree must not care
#                                             where it lies) and checks it there
#   scripts/check-install.sh --prefix PREFIX  checks the tree installed at PREFIX
#                                             (/usr after the Debian package)
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

man_pages=yes
case "${1:-}" in
  --prefix)
    prefix="${2:?usage: check-install.sh --prefix PREFIX}"
    [ -d "$prefix" ] || fail "no installed tree at $prefix"
    # Some Debian images tell dpkg to leave out every manual page.
    if [ "$prefix" = /usr ] && grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
      echo "note: dpkg leaves out manual pages on this machine; not checking them"
      man_pages=no
    fi
    ;;
  "" | -*)
    echo "usage: check-install.sh BUILD_DIR | --prefix PREFIX" >&2
    exit 1
    ;;
  *)
    build="$(cd "$1" && pwd)" || fail "no build directory $1"
    grep -qs '^RELAXOGRAM_MAN_PAGES:BOOL=OFF' "$build/CMakeCache.txt" && man_pages=no
    cmake --install "$build" --prefix "$scratch/installed" >"$scratch/install.log" 2>&1 \
      || { cat "$scratch/install.log" >&2; fail "cmake --install $build"; }
    mv "$scratch/installed" "$scratch/moved"
    prefix="$scratch/moved"
    ;;
esac
echo "Checking the installed tree at $prefix"

# Files that every installation holds.
for file in bin/relaxogram bin/relaxogram-import bin/relaxogram-simulate bin/relaxogram-export \
    bin/relaxogram-accuracy \
    share/relaxogram/small/Database.txt share/relaxogram/small/DicomData.txt \
    share/doc/relaxogram/README.md share/doc/relaxogram/docs/simulation.md \
    share/doc/relaxogram/NOTICE share/doc/relaxogram/copyright share/doc/relaxogram/changelog.gz \
    share/applications/relaxogram.desktop share/icons/hicolor/scalable/apps/relaxogram.svg; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
# The main window's module, in lib/<multiarch triplet>/relaxogram (or
# lib/relaxogram on a system without triplets).
modules=()
for module in "$prefix"/lib/relaxogram/relaxogram-widgets.so "$prefix"/lib/*/relaxogram/relaxogram-widgets.so; do
  [ -f "$module" ] && modules+=("$module")
done
[ ${#modules[@]} -eq 1 ] || fail "not one relaxogram-widgets.so installed under lib/ but ${#modules[@]}"
module="${modules[0]#"$prefix/"}"
# The changelog's latest entry is the installed version.
changelog_version="$(zcat "$prefix/share/doc/relaxogram/changelog.gz" | sed -n '1s/^relaxogram (\([^)]*\)).*/\1/p')"
installed_version="$("$prefix/bin/relaxogram-simulate" --version 2>/dev/null | awk '{ print $NF }')"
[ "$changelog_version" = "$installed_version" ] \
  || fail "the changelog's latest entry is version $changelog_version, the programs' $installed_version"
for file in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt .relaxogram-lock \
    .relaxogram-journal; do
  [ ! -e "$prefix/share/relaxogram/small/$file" ] || fail "$file of an earlier run is installed"
done
# The example sequences, when the source tree has them.
if [ -d "$source_dir/examples/sequences" ]; then
  for sequence in "$source_dir"/examples/sequences/*; do
    name="$(basename "$sequence")"
    [ -f "$prefix/share/relaxogram/sequences/$name" ] || fail "sequences/$name is not installed"
  done
fi

programs=()
for program in "$prefix"/bin/relaxogram*; do
  programs+=("$(basename "$program")")
done

# Everything below runs outside the source tree.
cd "$scratch"

for program in "${programs[@]}"; do
  "$prefix/bin/$program" --help >"$scratch/help.txt" 2>"$scratch/help.err" \
    || fail "$program --help ended with status $?"
  grep -q "^Usage: .*$program" "$scratch/help.txt" || fail "$program --help prints no usage line"
done
echo "ok: --help of ${programs[*]}"

if [ "$man_pages" = yes ]; then
  for program in "${programs[@]}"; do
    page="$prefix/share/man/man1/$program.1.gz"
    [ -f "$page" ] || fail "$program has no manual page"
    MANWIDTH=80 man -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err" \
      || fail "man -l $page ended with status $?"
    [ ! -s "$scratch/page.err" ] || { cat "$scratch/page.err" >&2; fail "man -l $page warns"; }
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
      grep -q "^$section" "$scratch/page.txt" || fail "the manual page of $program has no $section"
    done
    grep -q "^ *$program \[options\]" "$scratch/page.txt" \
      || fail "the manual page of $program has no synopsis line for $program"
    grep -q -- "--help" "$scratch/page.txt" || fail "the manual page of $program lists no --help"
  done
  # As a user types it: plain for /usr, else with the installed pages on the manual path.
  manual_path=()
  [ "$prefix" = /usr ] || manual_path=(-M "$prefix/share/man")
  man "${manual_path[@]}" relaxogram >"$scratch/page.txt" 2>&1 || fail "man relaxogram ended with status $?"
  grep -q "rozptyl" "$scratch/page.txt" || fail "man relaxogram does not show the relaxogram page"
  echo "ok: manual pages of ${programs[*]}"
fi

# No path of the build or source tree in the installed text files.
if grep -rIl -e "$source_dir" ${build:+-e "$build"} "$prefix/share/relaxogram" \
    "$prefix/share/doc/relaxogram" "$prefix/share/applications/relaxogram.desktop" \
    >"$scratch/paths.txt" 2>/dev/null; then
  fail "installed files name the source or build tree: $(tr '\n' ' ' <"$scratch/paths.txt")"
fi
# Nor a library search path into them, which would let a moved tree run only
# while the build tree is still there.
for program in "${programs[@]}" "../$module"; do
  readelf -d "$prefix/bin/$program" >"$scratch/dynamic.txt" || fail "readelf -d $program"
  if grep -E 'R(UN)?PATH' "$scratch/dynamic.txt" | grep -q -e "$source_dir" ${build:+-e "$build"}; then
    fail "$program searches its libraries in the source or build tree"
  fi
done
# The console program starts on Qt Core alone; the window's libraries come
# with its widget module.
readelf -d "$prefix/bin/relaxogram" >"$scratch/dynamic.txt" || fail "readelf -d relaxogram"
if grep NEEDED "$scratch/dynamic.txt" | grep -q -e libQt5Gui -e libQt5Widgets; then
  fail "relaxogram links Qt Gui or Qt Widgets itself"
fi
if [ "$man_pages" = yes ]; then
  for program in "${programs[@]}"; do
    ! zgrep -q -e "$source_dir" ${build:+-e "$build"} "$prefix/share/man/man1/$program.1.gz" \
      || fail "the manual page of $program names the source or build tree"
  done
fi

# The desktop entry starts an installed program and names the installed icon.
desktop="$prefix/share/applications/relaxogram.desktop"
exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$prefix/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which is not installed"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] \
  || fail "the desktop entry's icon $icon is not installed"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
else
  echo "note: desktop-file-validate is missing; the desktop entry is not validated"
fi
# What the entry starts opens its window on a real X display.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  cat >"$scratch/window.sh" <<'EOF'
"$1" 2>/dev/null &
pid=$!
timeout 20 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null
found=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit "$found"
EOF
  env -u QT_QPA_PLATFORM timeout 60 xvfb-run -a bash "$scratch/window.sh" "$prefix/bin/$exec_program" \
    || fail "$exec_program, as the desktop entry starts it, showed no window on an X display"
else
  echo "note: xvfb-run or xdotool is missing; the window is not opened"
fi
echo "ok: desktop entry"

# A console run on a copy of the installed example.
cp -r "$prefix/share/relaxogram/small" "$scratch/small"
chmod -R u+w "$scratch/small"
"$prefix/bin/relaxogram" --directory "$scratch/small" >"$scratch/run.out" 2>"$scratch/run.err" \
  || { cat "$scratch/run.err" >&2; fail "relaxogram --directory on the installed example ended with status $?"; }
for line in "SiemensDataXSize is: 16" "SiemensDataYSize is: 16" "T1 map finished with runtime: "; do
  grep -q "$line" "$scratch/run.out" || fail "relaxogram did not print \"$line\""
done
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
  [ -f "$scratch/small/$map" ] || fail "the run wrote no $map"
  rows="$(wc -l <"$scratch/small/$map")"
  [ "$rows" -eq 16 ] || fail "$map holds $rows rows, not 16"
  awk 'NF != 16 { exit 1 }' "$scratch/small/$map" || fail "a row of $map does not hold 16 values"
done
echo "ok: relaxogram --directory on a copy of share/relaxogram/small wrote five 16-row maps"

# relaxogram-mpi, where it is installed, makes the same maps on two ranks.
if [ -x "$prefix/bin/relaxogram-mpi" ]; then
  if command -v mpirun >/dev/null; then
    cp -r "$prefix/share/relaxogram/small" "$scratch/small-mpi"
    chmod -R u+w "$scratch/small-mpi"
    launcher=(mpirun --oversubscribe -np 2)
    [ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)
    # Open MPI's session directory goes to the scratch directory with the rest.
    # Open MPI does not free all that it allocates before the process ends:
    # a sanitizer build's leak check would report that, not this program.
    TMPDIR="$scratch" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${launcher[@]}" "$prefix/bin/relaxogram-mpi" --directory "$scratch/small-mpi" \
      >"$scratch/mpi.out" 2>&1 \
      || { cat "$scratch/mpi.out" >&2; fail "relaxogram-mpi on two ranks ended with status $?"; }
    for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
      cmp -s "$scratch/small/$map" "$scratch/small-mpi/$map" \
        || fail "relaxogram-mpi on two ranks wrote another $map than relaxogram"
    done
    echo "ok: relaxogram-mpi on two ranks wrote the maps of relaxogram, byte for byte"
  else
    echo "note: mpirun is missing; relaxogram-mpi is not run"
  fi
fi

# Each installed sequence makes a dictionary entry of one tissue.
for sequence in "$prefix"/share/relaxogram/sequences/*.json; do
  [ -f "$sequence" ] || continue
  name="$(basename "$sequence")"
  "$prefix/bin/relaxogram-simulate" --sequence "$sequence" --output "$scratch/$name" --t1 1000 \
    --t2 100 --rozptyl 0 --offresonance 0 --m0 1 >"$scratch/simulate.out" 2>&1 \
    || { cat "$scratch/simulate.out" >&2; fail "relaxogram-simulate --sequence $name ended with status $?"; }
  awk 'END { exit !(NR == 1 && NF == 16) }' "$scratch/$name/Database.txt" \
    || fail "relaxogram-simulate --sequence $name wrote no entry of 16 numbers"
  echo "ok: relaxogram-simulate --sequence share/relaxogram/sequences/$name"
done
