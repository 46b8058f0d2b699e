# SPDX-License-Identifier: MPL-2.0
# Sourced by scripts/ci-window.sh and scripts/ci-viewer.sh, which set
# $scratch and define fail.

# startDisplay WIDTHxHEIGHTxDEPTH: an Xvfb display of its own (Xvfb picks a
# free number and writes it to fd 3), its pid in $xvfb_pid; the window's
# remembered directory goes to a settings file of this run.
startDisplay() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$scratch/display")"
  mkdir -p "$scratch/home" "$scratch/config" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
  export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
}

# waitFor SECONDS COMMAND...: polls until the command succeeds.
waitFor() {
  local seconds="$1"
  shift
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# appLogTail: the end of the program's output, its progress lines one a line.
appLogTail() { [ -f "$scratch/app.log" ] && tr '\r' '\n' <"$scratch/app.log" | tail -n 20 >&2; }
