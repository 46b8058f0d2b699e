#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# The main window on a real X display (Xvfb), driven by key events as a user
# drives it: choose examples/small through the directory dialog, compute, and
# check the maps against a console run; then a long run that is resized while
# it goes on and cancelled with Esc, one ended with Ctrl+Q and one by closing
# the window (the close request a window manager sends); the match with M0
# fitted and the residual map chosen in the menu; then scripts/ci-viewer.sh,
# the maps window as a viewer under a window manager.
# Screenshots go to build/window-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
jobs="${RELAXOGRAM_JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target relaxogram --parallel "$jobs" >/dev/null
program="$PWD/build/app/relaxogram"
shots="$PWD/build/window-run"
rm -rf "$shots" && mkdir -p "$shots"

scratch="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
. scripts/virtual-display.sh
fail() {
  echo "ci-window: $*" >&2
  appLogTail
  exit 1
}

startDisplay 1600x1000x24

# The data: examples/small, a copy of it for the console run, and a long run
# (equal dictionary curves, one matcher thread) to cancel.
mkdir -p "$scratch/small" "$scratch/console" "$scratch/long"
cp examples/small/Database.txt examples/small/DicomData.txt "$scratch/small/"
cp examples/small/Database.txt examples/small/DicomData.txt "$scratch/console/"
python3 - "$scratch/long" <<'EOF'
import random, sys
random.seed(1)
with open(sys.argv[1] + "/Database.txt", "w") as f:
    curve = " ".join(["0.5"] * 11)
    for e in range(200000):
        f.write(f"{curve} {300 + e % 1000} {40 + e % 100} {e % 7} {e % 13} 1\n")
with open(sys.argv[1] + "/DicomData.txt", "w") as f:
    for r in range(128):
        for c in range(64):
            samples = " ".join(f"{0.5 + random.uniform(-0.01, 0.01):.5f}" for _ in range(11))
            f.write(f"{samples} {r} {c}\n")
EOF

windowNamed() { xdotool search --name "$1" | head -n 1 | grep -q .; }
appLogHas() { grep -q -- "$1" "$scratch/app.log"; }
focusMain() { xdotool windowfocus --sync "$(xdotool search --name '^MainWindow$' | head -n 1)"; }
shot() { import -window root "$shots/$1.png"; }

# chooseDirectory PATH: Ctrl+O, the path typed into the dialog, Return.
chooseDirectory() {
  focusMain
  xdotool key ctrl+o
  waitFor 10 windowNamed '^Open Directory$' || fail "Ctrl+O opened no directory dialog"
  xdotool windowfocus --sync "$(xdotool search --name '^Open Directory$' | head -n 1)"
  xdotool type --delay 15 "$1"
  xdotool key Return
  waitFor 10 appLogHas "Reading file $1/Database.txt" || fail "the dialog did not choose $1"
  sleep 0.3
}

startWindow() {
  RELAXOGRAM_THREADS=1 "$program" >"$scratch/app.log" 2>&1 &
  app_pid=$!
  waitFor 20 windowNamed '^MainWindow$' || fail "the main window did not open"
}

# 1. Choose and compute: the maps are those of a console run on the same data.
startWindow
chooseDirectory "$scratch/small"
focusMain
xdotool key ctrl+r
waitFor 30 windowNamed '^Maps of ' || fail "no map window after the run"
"$program" --directory "$scratch/console" >/dev/null 2>&1 || fail "the console run failed"
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
  cmp -s "$scratch/small/$map" "$scratch/console/$map" || fail "$map differs from the console run's"
done
echo "ci-window: the window's maps equal the console run's"

# The picture for the README: both windows, the mouse over a map pixel.
maps="$(xdotool search --name '^Maps of ' | head -n 1)"
eval "$(xdotool getwindowgeometry --shell "$maps")"
xdotool mousemove $((X + 200)) $((Y + 200))
sleep 0.5
import -window root -crop "$((X + WIDTH))x$((Y + HEIGHT > 500 ? Y + HEIGHT : 500))+0+0" +repage \
  "$shots/window.png"

# 2. A long run: the window repaints while it goes on, and Esc cancels it.
chooseDirectory "$scratch/long"
focusMain
xdotool key ctrl+r
waitFor 20 appLogHas "T1 map making started." || fail "the long run did not start"
sleep 1
xdotool windowsize "$(xdotool search --name '^MainWindow$' | head -n 1)" 700 640
sleep 0.5
shot during-run
# The part the resize uncovered is painted, not left black.
uncovered="$(convert "$shots/during-run.png" -crop 600x90+10+520 +repage -format '%[fx:mean]' info:)"
awk -v m="$uncovered" 'BEGIN { exit !(m > 0.5) }' || fail "the window did not repaint during the run"
focusMain
xdotool key Escape
waitFor 20 appLogHas "the run was cancelled" || fail "Esc did not cancel the run"
sleep 0.3
shot cancelled
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
  [ ! -s "$scratch/long/$map" ] || fail "the cancelled run wrote into $map"
done
echo "ci-window: Esc cancelled the run, no map was written"

# 3. Ctrl+Q during a run: the run stops, the maps stay empty, the program ends.
focusMain
xdotool key ctrl+r
sleep 1
xdotool key ctrl+q
waitFor 20 bash -c "! kill -0 $app_pid" || fail "Ctrl+Q during a run did not end the program"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""
[ "$(grep -c "the run was cancelled" "$scratch/app.log")" -eq 2 ] || fail "Ctrl+Q did not cancel"
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
  [ ! -s "$scratch/long/$map" ] || fail "the run ended by Ctrl+Q wrote into $map"
done
echo "ci-window: Ctrl+Q cancelled the run and closed the window"

# 4. Closing the window during a run, as a window manager's close button does
# (Xvfb has no window manager: the WM_DELETE_WINDOW message is sent directly).
closeWindow() { scripts/x11-message.py close "$1"; }
startWindow
chooseDirectory "$scratch/long"
focusMain
xdotool key ctrl+r
waitFor 20 appLogHas "T1 map making started." || fail "the last run did not start"
sleep 1
closeWindow "$(xdotool search --name '^MainWindow$' | head -n 1)"
waitFor 20 bash -c "! kill -0 $app_pid" || fail "closing the window during a run did not end the program"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""
appLogHas "the run was cancelled" || fail "closing the window did not cancel the run"
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
  [ ! -s "$scratch/long/$map" ] || fail "the run ended by closing the window wrote into $map"
done
echo "ci-window: closing the window cancelled the run; screenshots in $shots"

# 5. The match with M0 fitted and the residual map, chosen in the menu (the
# menu opened with the mouse, its entries taken by their letters): a shaded
# phantom's maps are the console run's with --m0 fit --residual, the maps
# window shows the residual as its sixth tab, and a new window has the
# choice still checked.
cmake --build build --target relaxogram-simulate --parallel "$jobs" >/dev/null
build/tools/simulate/relaxogram-simulate --quiet --output "$scratch/shaded" --match fit --phantom 32 \
  --shading 0.2:5 --t1 20:3000:x1.1 --t2 5:1600:x1.1 --rozptyl 4 --offresonance -27.5:27.5:5 \
  --sequence examples/sequences/hybrid.json || fail "the shaded phantom could not be made"
mkdir -p "$scratch/shaded-console"
cp "$scratch/shaded/Database.txt" "$scratch/shaded/DicomData.txt" "$scratch/shaded-console/"
menuKey() {
  focusMain
  xdotool mousemove --window "$(xdotool search --name '^MainWindow$' | head -n 1)" 40 12 click 1
  sleep 0.5
  [ -z "${2:-}" ] || shot "$2"
  xdotool key "$1"
  sleep 0.3
}
startWindow
chooseDirectory "$scratch/shaded"
menuKey f menu-before
menuKey r
menuKey Escape menu-checked
grep -q '^m0=fit$' "$scratch/config/Relaxogram/testing.conf" || fail "the fitted match is not in the settings"
grep -q '^residual=true$' "$scratch/config/Relaxogram/testing.conf" || fail "the residual map is not in the settings"
focusMain
xdotool key ctrl+r
waitFor 30 windowNamed '^Maps of ' || fail "no map window after the fitted run"
"$program" --directory "$scratch/shaded-console" --m0 fit --residual >/dev/null 2>&1 || fail "the fitted console run failed"
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt residual.txt; do
  cmp -s "$scratch/shaded/$map" "$scratch/shaded-console/$map" || fail "$map differs from the fitted console run's"
done
xdotool key ctrl+Page_Down ctrl+Page_Down ctrl+Page_Down ctrl+Page_Down ctrl+Page_Down
sleep 0.5
shot fitted-residual
focusMain
xdotool key ctrl+q
waitFor 20 bash -c "! kill -0 $app_pid" || fail "Ctrl+Q did not end the program"
app_pid=""
startWindow
menuKey Escape menu-kept
echo "ci-window: the fitted match and the residual map chosen in the menu, kept, and as the console run's"

# 6. The maps window as a viewer, with a window manager.
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
scripts/ci-viewer.sh
