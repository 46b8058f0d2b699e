#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# The maps window used as a physicist uses it, on a 1280 x 800 Xvfb display
# with a window manager (openbox), by keys and mouse: a phantom's maps placed
# whole on the screen at the main window's default size, maximised and after
# it was moved; window and level by right-button drag and reset, zoom by the
# wheel and fit, a rectangular region with its statistics, Save picture; a
# directory made as relaxogram-import makes one (three slices in
# geometry.json) with the slices paged through; the maps of another directory
# never left on show; and the main window's shortcuts (Ctrl+R, Esc, Ctrl+O,
# Ctrl+Q) pressed in the maps window. Each step is checked on screenshots
# (a change of the map's pixels, or none), kept in build/window-run/viewer-*.png;
# viewer-window.png and viewer-region.png are the pictures of docs/window.png
# and docs/viewer.png. Called by scripts/ci-window.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
jobs="${RELAXOGRAM_JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target relaxogram relaxogram-widgets relaxogram-simulate --parallel "$jobs" >/dev/null
program="$PWD/build/app/relaxogram"
shots="$PWD/build/window-run"
mkdir -p "$shots"
rm -f "$shots"/viewer-*.png

scratch="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
. scripts/virtual-display.sh
fail() {
  echo "ci-viewer: $*" >&2
  appLogTail
  exit 1
}

startDisplay 1280x800x24
openbox >"$scratch/openbox.log" 2>&1 &
wm_pid=$!

# The data: a phantom with a small dictionary; a scan of three slices as
# relaxogram-import writes one (row coordinate k * 64 + j, geometry.json with
# 1.5 x 3 mm pixels; slice 1 upside down, slice 2 at nine tenths of the
# signal); and a long run (equal curves) whose directory holds maps already.
build/tools/simulate/relaxogram-simulate --output "$scratch/phantom" --sequence examples/sequences/hybrid.json \
  --t1 15:3000:x1.1 --t2 4:1600:x1.1 --rozptyl 2:6:4 --offresonance -27.5:27.5:5 --m0 0.85:1.01:0.08 \
  --phantom 64 >/dev/null || fail "the phantom could not be simulated"
mkdir -p "$scratch/scan" "$scratch/long"
cp "$scratch/phantom/Database.txt" "$scratch/scan/"
python3 - "$scratch" <<'EOF'
import json, random, sys
root = sys.argv[1]
rows = [line.split() for line in open(root + "/phantom/DicomData.txt")]
with open(root + "/scan/DicomData.txt", "w") as f:
    for k in range(3):
        for j in range(64):
            for i in range(64):
                record = rows[(63 - j if k == 1 else j) * 64 + i]
                samples = [float(v) * (0.9 if k == 2 else 1.0) for v in record[:11]]
                f.write(" ".join(f"{v:.6g}" for v in samples) + f" {k * 64 + j} {i}\n")
geometry = {
    "layout": "Record n of DicomData.txt is voxel (i, j, k) with n = i + nx * (j + ny * k); its row "
              "coordinate is k * ny + j, its second coordinate i.",
    "dimensions": [64, 64, 3], "voxelSize": [1.5, 3.0, 5.0], "xyzUnitsCode": 2,
    "qform": {"code": 1, "quaternion": [0, 0, 0], "offset": [0, 0, 0], "qfac": 1,
              "matrix": [[1.5, 0, 0, 0], [0, 3, 0, 0], [0, 0, 5, 0], [0, 0, 0, 1]]},
    "sform": {"code": 0, "rows": [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]},
    "intensityScale": 1, "intensityScaleSource": "given", "mask": {"source": "none", "voxelsInside": 12288},
    "samples": []}
json.dump(geometry, open(root + "/scan/geometry.json", "w"), indent=4)
random.seed(1)
with open(root + "/long/Database.txt", "w") as f:
    curve = " ".join(["0.5"] * 11)
    for e in range(200000):
        f.write(f"{curve} {300 + e % 1000} {40 + e % 100} {e % 7} {e % 13} 1\n")
with open(root + "/long/DicomData.txt", "w") as f:
    for r in range(128):
        for c in range(64):
            samples = " ".join(f"{0.5 + random.uniform(-0.01, 0.01):.5f}" for _ in range(11))
            f.write(f"{samples} {r} {c}\n")
for name in ["T1map.txt", "T2map.txt", "rozptyl.txt", "OffresonanceMapa.txt", "M0mapa.txt"]:
    with open(root + "/long/" + name, "w") as f:
        for r in range(128):
            f.write(" ".join(str(300 + (r * 64 + c) % 97) for c in range(64)) + " \n")
EOF
mkdir -p "$scratch/long-before"
cp "$scratch"/long/*map*.txt "$scratch"/long/rozptyl.txt "$scratch"/long/OffresonanceMapa.txt "$scratch/long-before/"

visibleWindow() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
windowShown() { [ -n "$(visibleWindow "$1")" ]; }
appLogCount() { grep -c -- "$1" "$scratch/app.log" || true; }
activate() { xdotool windowactivate --sync "$(visibleWindow "$1")" >/dev/null 2>&1 || true; sleep 0.3; }
shot() { import -window root "$shots/viewer-$1.png"; }

# frameOf WINDOW: "X Y WIDTH HEIGHT" of the window with its decorations.
frameOf() {
  local info extents left right top bottom
  info="$(xwininfo -id "$1")"
  extents="$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')"
  IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
  local x y w h
  x="$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
  y="$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
  w="$(awk '/Width:/ {print $2}' <<<"$info")"
  h="$(awk '/Height:/ {print $2}' <<<"$info")"
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}
# wholeOnScreen WHAT: the maps window's frame lies on the 1280 x 800 screen.
wholeOnScreen() {
  local maps frame
  maps="$(visibleWindow '^Maps of ')"
  [ -n "$maps" ] || fail "$1: no maps window on show"
  read -r fx fy fw fh <<<"$(frameOf "$maps")"
  [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le 1280 ] && [ $((fy + fh)) -le 800 ] \
    || fail "$1: the maps window's frame ${fw}x${fh}+${fx}+${fy} is not whole on the 1280x800 screen"
  echo "ci-viewer: $1: the maps window lies whole on the screen (${fw}x${fh}+${fx}+${fy})"
}
# mapCrop NAME: the middle of the map on show, cut from a screenshot.
mapCrop() {
  eval "$(xdotool getwindowgeometry --shell "$(visibleWindow '^Maps of ')")"
  import -window root -crop "200x200+$((X + 60))+$((Y + 160))" +repage "$scratch/$1.png"
}
differ() { [ "$(compare -metric AE "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 || true)" != "0" ]; }
same() { [ "$(compare -metric AE "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 || true)" = "0" ]; }

# chooseDirectory PATH: Ctrl+O, the path typed into the dialog, Return; the
# reading takes a moment after its "Reading file" line.
chooseDirectory() {
  local before
  before="$(appLogCount "Reading file $1/Database.txt")"
  activate '^MainWindow$'
  xdotool key ctrl+o
  waitFor 10 windowShown '^Open Directory$' || fail "Ctrl+O opened no directory dialog"
  activate '^Open Directory$'
  xdotool type --delay 10 "$1"
  xdotool key Return
  waitFor 20 bash -c "[ \$(grep -c 'Reading file $1/Database.txt' '$scratch/app.log') -gt $before ]" \
    || fail "the dialog did not choose $1"
  sleep 1
}

RELAXOGRAM_THREADS=1 "$program" >"$scratch/app.log" 2>&1 &
app_pid=$!
waitFor 20 windowShown '^MainWindow$' || fail "the main window did not open"
sleep 0.5

# 1. The phantom computed: its maps open whole on the screen beside or over
# the main window at its default size.
# showAgain: the maps window closed with its close button's message, then Ctrl+M in the main window.
showAgain() {
  scripts/x11-message.py close "$(visibleWindow '^Maps of ')"
  waitFor 5 bash -c "! xdotool search --onlyvisible --name '^Maps of ' >/dev/null" || fail "the maps window did not close"
  activate '^MainWindow$'
  xdotool key ctrl+m
  waitFor 10 windowShown '^Maps of ' || fail "Ctrl+M did not show the maps again"
  sleep 0.5
}

chooseDirectory "$scratch/phantom"
activate '^MainWindow$'
xdotool key ctrl+r
waitFor 30 windowShown '^Maps of ' || fail "no maps window after the run"
sleep 1
wholeOnScreen "default size"
# The picture of both windows: the main window after the run, then the maps
# shown again (Ctrl+M) with the mouse over a pixel, side by side.
scripts/x11-message.py close "$(visibleWindow '^Maps of ')"
waitFor 5 bash -c "! xdotool search --onlyvisible --name '^Maps of ' >/dev/null" || fail "the maps window did not close"
read -r fx fy fw fh <<<"$(frameOf "$(visibleWindow '^MainWindow$')")"
import -window root -crop "${fw}x${fh}+${fx}+${fy}" +repage "$scratch/main.png"
activate '^MainWindow$'
xdotool key ctrl+m
waitFor 10 windowShown '^Maps of ' || fail "Ctrl+M did not show the maps again"
sleep 0.5
wholeOnScreen "shown again at the default size"
maps="$(visibleWindow '^Maps of ')"
eval "$(xdotool getwindowgeometry --shell "$maps")"
xdotool mousemove $((X + 150)) $((Y + 260))
sleep 0.5
read -r fx fy fw fh <<<"$(frameOf "$maps")"
import -window root -crop "${fw}x${fh}+${fx}+${fy}" +repage "$scratch/viewer.png"
convert "$scratch/main.png" "$scratch/viewer.png" -background '#303030' -gravity north +append \
  "$shots/viewer-window.png"

# 2. Window and level by right-button drag, and back with Ctrl+L.
activate '^Maps of '
mapCrop before
xdotool mousemove $((X + 160)) $((Y + 260)) mousedown 3 mousemove $((X + 200)) $((Y + 230)) \
  mousemove $((X + 240)) $((Y + 200)) mouseup 3
sleep 0.3
mapCrop levelled
differ before levelled || fail "a right-button drag did not change the colours"
xdotool key ctrl+l
sleep 0.3
mapCrop reset
same before reset || fail "Reset colours (Ctrl+L) did not bring the first colours back"
echo "ci-viewer: window and level by drag, reset by Ctrl+L"

# 3. Zoom by the wheel about the mouse, back with Ctrl+0 (fit).
xdotool mousemove $((X + 160)) $((Y + 260)) click 4 click 4 click 4
sleep 0.3
mapCrop zoomed
differ before zoomed || fail "the wheel did not zoom"
shot zoomed
xdotool key ctrl+0
sleep 0.3
mapCrop fitted
same before fitted || fail "Fit to window (Ctrl+0) did not bring the whole map back"
echo "ci-viewer: zoom by the wheel, fit by Ctrl+0"

# 4. A rectangle (R, then a drag) and its statistics in the region panel.
import -window root -crop "400x200+$((X + 460))+$((Y + 100))" +repage "$scratch/panel-before.png"
xdotool key r
# Inside the tube in the second row, second column.
xdotool mousemove $((X + 165)) $((Y + 305)) mousedown 1 mousemove $((X + 180)) $((Y + 320)) \
  mousemove $((X + 200)) $((Y + 340)) mouseup 1
sleep 0.5
import -window root -crop "400x200+$((X + 460))+$((Y + 100))" +repage "$scratch/panel-after.png"
differ panel-before panel-after || fail "drawing a rectangle showed no statistics"
xdotool mousemove $((X + 185)) $((Y + 325))
sleep 0.3
read -r fx fy fw fh <<<"$(frameOf "$(visibleWindow '^Maps of ')")"
import -window root -crop "${fw}x${fh}+${fx}+${fy}" +repage "$shots/viewer-region.png"
echo "ci-viewer: a rectangle drawn, its statistics shown"

# 5. Save picture (Ctrl+S) through the dialog.
xdotool key ctrl+s
waitFor 10 windowShown '^Save picture$' || fail "Ctrl+S opened no dialog"
activate '^Save picture$'
xdotool key ctrl+a
xdotool type --delay 10 "$scratch/saved"
xdotool key Return
waitFor 10 test -s "$scratch/saved.png" || fail "Save picture wrote no $scratch/saved.png"
[ "$(identify -format '%m' "$scratch/saved.png")" = PNG ] || fail "the saved picture is no PNG"
echo "ci-viewer: Save picture wrote a PNG"

# 6. The main window maximised: the maps window stays whole on the screen;
# closed and shown again (Ctrl+M) it is placed over the main window.
main="$(visibleWindow '^MainWindow$')"
scripts/x11-message.py maximise "$main"
sleep 1
wholeOnScreen "main window maximised"
showAgain
wholeOnScreen "shown again over the maximised main window"
shot maximised
scripts/x11-message.py restore "$main"
sleep 1

# 7. The main window moved towards the right edge: the maps window is placed
# whole on the screen, at the side with more room.
xdotool windowmove "$main" 700 250
sleep 0.5
wholeOnScreen "main window moved"
showAgain
wholeOnScreen "shown again beside the moved main window"
shot moved
xdotool windowmove "$main" 100 100
sleep 0.5

# 8. Another directory chosen: the phantom's maps go and Ctrl+M shows none,
# until the scan's own maps are made; then its slices, paged through.
chooseDirectory "$scratch/scan"
windowShown '^Maps of ' && fail "the phantom's maps stayed on show after another directory was chosen"
activate '^MainWindow$'
xdotool key ctrl+m
sleep 0.5
windowShown '^Maps of ' && fail "Ctrl+M showed maps of another directory"
xdotool key ctrl+r
waitFor 30 windowShown "^Maps of $scratch/scan\$" || fail "no maps window with the scan's maps"
sleep 1
activate '^Maps of '
mapCrop middleSlice
xdotool key Page_Up
sleep 0.3
mapCrop nextSlice
differ middleSlice nextSlice || fail "Page Up showed no other slice"
shot slices
xdotool key Page_Down
sleep 0.3
mapCrop backAgain
same middleSlice backAgain || fail "Page Down did not go back to the slice before"
echo "ci-viewer: the scan's slices paged through with Page Up and Page Down"

# 9. The main window's shortcuts in the maps window: the long directory's
# earlier maps shown, a run started with Ctrl+R and cancelled with Esc there,
# Ctrl+O opening the dialog, Ctrl+Q ending the program.
chooseDirectory "$scratch/long"
activate '^MainWindow$'
xdotool key ctrl+m
waitFor 10 windowShown "^Maps of $scratch/long\$" || fail "the long directory's earlier maps were not shown"
activate '^Maps of '
started="$(appLogCount 'T1 map making started.')"
xdotool key ctrl+r
waitFor 20 bash -c "[ \$(grep -c 'T1 map making started.' '$scratch/app.log') -gt $started ]" \
  || fail "Ctrl+R in the maps window started no run"
sleep 0.5
activate '^Maps of '
xdotool key Escape
waitFor 20 grep -q "the run was cancelled" "$scratch/app.log" || fail "Esc in the maps window did not cancel the run"
for map in T1map.txt T2map.txt rozptyl.txt OffresonanceMapa.txt M0mapa.txt; do
  cmp -s "$scratch/long/$map" "$scratch/long-before/$map" || fail "the cancelled run changed $map"
done
sleep 0.5
activate '^Maps of '
xdotool key ctrl+o
waitFor 10 windowShown '^Open Directory$' || fail "Ctrl+O in the maps window opened no dialog"
activate '^Open Directory$'
xdotool key Escape
sleep 0.5
activate '^Maps of '
xdotool key ctrl+q
waitFor 20 bash -c "! kill -0 $app_pid" || fail "Ctrl+Q in the maps window did not end the program"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""
echo "ci-viewer: Ctrl+R, Esc, Ctrl+O and Ctrl+Q work in the maps window; screenshots in $shots/viewer-*.png"
