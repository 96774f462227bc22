#!/usr/bin/env bash
# The whole suite as a pilot starts it: `scripts/run` on its own X server
# with a window manager, under a fresh HOME, replaying the sample flight
# fast. Checked from outside: Sentaro's live feed and its track file,
# Vistaro's position and today's flight plan, its page in a headless browser
# (the aircraft marker moves, the plan loads), the three windows, Ledaro's
# list once the flight is final, and Ctrl+C (or closing the map window)
# ending every program with the recording finalised. With
# NIMBULON_SCREENSHOT_DIR set, the three windows and the page are saved
# there as PNG files (scripts/screenshots does that for docs/).
# usage: whole_road.sh <source folder> <build folder>
set -u
SRC=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
SPEED=${NIMBULON_E2E_SPEED:-25}
if [ -z "${NIMBULON_E2E_DISPLAY:-}" ]; then
  for tool in xvfb-run openbox wmctrl xwininfo curl python3 node chromium; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup)"; exit 1; }
  done
  [ -d "$SRC/node_modules/playwright-core" ] \
    || { echo "FAIL: node_modules/playwright-core is missing (run scripts/setup)"; exit 1; }
  NIMBULON_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi
# Sanitizer builds: leaks of system libraries are not ours to fix.
export LSAN_OPTIONS="suppressions=$SRC/tests/system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d)
run_pid=
wm_pid=
cleanup() {
  local left=
  if [ -n "$run_pid" ]; then
    left=$(descendants "$run_pid")
    kill -TERM "$run_pid" 2>/dev/null && sleep 3
  fi
  for p in $left $run_pid $wm_pid; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
show() {
  for f in "$work"/run.out "$root"/logs/run-*.txt; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 40 "$f"; }
  done
}
fail() { echo "FAIL: $*"; show; echo "--- windows"; wmctrl -l; exit 1; }
descendants() {
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do echo "$c"; descendants "$c"; done
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export OMBRIX_PROGRAM_DATA="$work/programdata" OMBRIX_PROGRAM_FILES="$work/programfiles"
# The programs draw on this X server, whatever the test run set for Qt.
unset QT_QPA_PLATFORM VISTARO_DESKTOP VISTARO_DATA WAYLAND_DISPLAY NIMBULON_NO_FEED
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
mkdir -p "$HOME" "$work/bin"
# Where no map window can be made, Vistaro asks for the browser: noted only.
printf '#!/bin/sh\necho "$@" >> "%s/browser.txt"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

for p in 49056 49057 8765; do
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && fail "port $p is already in use"
done

openbox > "$work/openbox.out" 2>&1 &
wm_pid=$!
disown "$wm_pid"
env --default-signal=INT bash "$SRC/scripts/run" --build "$BUILD" --speed "$SPEED" \
  > "$work/run.out" 2>&1 &
run_pid=$!

# json URL EXPR: EXPR over the reply `d`, printed by Python; empty when the
# reply is no JSON.
json() {
  curl -s --max-time 2 "$1" | python3 -c "import json, sys
try:
    d = json.load(sys.stdin)
except ValueError:
    sys.exit(0)
print($2)" 2>/dev/null
}
# wait_for SECONDS WHAT COMMAND...: until the command succeeds.
wait_for() {
  local n=$(($1 * 5)) what=$2
  shift 2
  for ((i = 0; i < n; i++)); do
    "$@" && return 0
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended while waiting for $what"
    sleep 0.2
  done
  fail "no $what within ${n} tries"
}
# window_of PATTERN: the id of a managed window whose title matches.
window_of() {
  wmctrl -l | awk -v t="$1" '{ name=$0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ /, "", name); if (name ~ t) print $1 }' \
    | head -n 1
}
has_window() { [ -n "$(window_of "$1")" ]; }
screenshot() {
  [ -n "${NIMBULON_SCREENSHOT_DIR:-}" ] || return 0
  command -v import >/dev/null || fail "import (ImageMagick) is missing for screenshots"
  mkdir -p "$NIMBULON_SCREENSHOT_DIR"
  # What the screen shows there: a window's own picture can be empty where
  # it draws with an alpha channel and no compositor runs.
  local id x y w h
  id=$(window_of "$1")
  wmctrl -i -a "$id"
  sleep 1
  x=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(xwininfo -id "$id" | sed -n 's/^ *Width: *//p')
  h=$(xwininfo -id "$id" | sed -n 's/^ *Height: *//p')
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$NIMBULON_SCREENSHOT_DIR/$2.png" \
    || fail "no screenshot $2"
}

sentaro=http://127.0.0.1:49056
vistaro=http://127.0.0.1:8765
airborne() { [ "$(json $sentaro/position 'd["ownship"]["on_ground"]')" = False ]; }
wait_for 60 "aircraft in Sentaro's live feed" airborne
[ "$(json $sentaro/position 'd["simulator"]')" = XP12 ] || fail "Sentaro does not name X-Plane 12"
[ "$(json $sentaro/position 'd["ownship"]["aircraft_icao"]')" = C172 ] || fail "not the sample aircraft"

# Vistaro takes the position from Sentaro's feed: it moves with the aircraft.
vistaro_lon() { json $vistaro/position 'd["lon"]'; }
first_lon=$(vistaro_lon)
moved_west() {
  local lon
  lon=$(vistaro_lon)
  [ -n "$lon" ] && [ -n "$first_lon" ] && python3 -c "import sys; sys.exit(not $lon < $first_lon - 0.01)"
}
[ -n "$first_lon" ] || fail "Vistaro's /position has no lon: $(curl -s $vistaro/position)"
wait_for 30 "westward move on Vistaro's /position" moved_west

# The map page in a headless browser: the marker follows, the plan loads.
node "$SRC/tests/suite/e2e/marker_moves.mjs" "$vistaro/" \
  ${NIMBULON_SCREENSHOT_DIR:+"$NIMBULON_SCREENSHOT_DIR/map_page.png"} > "$work/page.txt" 2>&1 \
  || fail "the map page: $(cat "$work/page.txt")"

# Today's plan of the demo flight, where Vistaro looks for X-Plane's plans.
plan=$(json "$vistaro/flightplan_debug?simulator=XP12" \
  '"{} {} {} {}".format(d["ok"], d["start"], d["destination"], d["source"].endswith("/Output/FMS plans/pattern.fms"))')
[ "$plan" = "True EDFE EDFZ True" ] || fail "today's plan: $(curl -s "$vistaro/flightplan_debug?simulator=XP12")"

wait_for 60 "Sentaro window" has_window '^Sentaro'
if [ -n "${NIMBULON_SCREENSHOT_DIR:-}" ]; then
  # A first start shows the start-up tips over the window: closed, as a
  # pilot would.
  wait_for 20 "start-up tips" has_window 'Startup Tips'
  wmctrl -c 'Startup Tips'
fi
if [ -x "$BUILD/map/app/OmbrixWebView2Host" ]; then
  # Chromium drawing in software starts slowly on a busy machine.
  wait_for 60 "map window" has_window '^Vistaro'
  sleep 2
  screenshot '^Vistaro' vistaro
else
  grep -qx "$vistaro" "$work/browser.txt" 2>/dev/null || fail "no map window and no browser asked"
fi
# Sentaro's window in the air, recording.
screenshot '^Sentaro' sentaro

# The flight ends with the engine off: the track file is final, and Ledaro,
# started then, lists it.
flights="$root/flights"
final_track() {
  python3 - "$flights" <<'PY'
import json, os, sys
for n in sorted(os.listdir(sys.argv[1])):
    recs = [json.loads(l) for l in open(os.path.join(sys.argv[1], n), encoding="utf-8") if l.strip()]
    s = recs[1]
    if s["final"] and recs[-1]["record_type"] == "footer":
        print(n, s["start"], s["destination"], s["landings"], s["distance_nm"] > 15)
PY
}
track_is_final() { [ -n "$(final_track 2>/dev/null)" ]; }
wait_for $((1200 / SPEED + 30)) "final track file" track_is_final
read -r track start dest landings far <<< "$(final_track)"
[ "$start $dest $landings $far" = "EDFE EDFZ 1 True" ] || fail "track file summary: $(final_track)"

wait_for 60 "Ledaro window" has_window 'Flight Logbook'
listed() { "$BUILD/tools/ledaro-cli/ledaro-cli" list > "$work/list.txt" 2>&1 && [ -s "$work/list.txt" ]; }
wait_for 20 "flight in Ledaro's list" listed
python3 - "$work/list.txt" <<'PY' || fail "Ledaro's list: $(cat "$work/list.txt")"
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8")]
assert len(rows) == 1, rows
date, dep, arr, aircraft, duration, distance = rows[0]
assert (dep, arr) == ("EDFE", "EDFZ"), rows[0]
assert duration != "00:00" and float(distance) > 15, rows[0]
PY
# Ledaro imported it at its start: the start-up import finds nothing new.
"$BUILD/tools/ledaro-cli/ledaro-cli" import | grep -q '^Imported 0 tracked flights' \
  || fail "the flight was not imported by Ledaro's start"
sleep 1
screenshot 'Flight Logbook' ledaro

# ends_cleanly HOW STATUS PROGRAMS...: scripts/run ends with STATUS, no
# program of the run is left and the ports are closed.
ends_cleanly() {
  local how=$1 want=$2 rc p
  shift 2
  for _ in $(seq 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$run_pid" 2>/dev/null && fail "scripts/run still runs 30 s after $how"
  wait "$run_pid"
  rc=$?
  run_pid=
  [ $rc -eq "$want" ] || fail "scripts/run ended with $rc after $how"
  # The map window's page processes end just after the window.
  for p in "$@"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$p" 2>/dev/null && fail "process $p ($(cat /proc/$p/comm 2>/dev/null)) outlived $how"
  done
  for p in 49056 49057 8765; do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && fail "port $p still answers after $how"
  done
  grep -q "Stopped. Track files: $flights" "$work/run.out" || fail "no stop line after $how"
}

# Ctrl+C ends everything; the track file stays as it was, final.
programs=$(descendants "$run_pid")
kill -INT "$run_pid"
ends_cleanly Ctrl+C 130 $programs
[ "$(final_track | cut -d' ' -f1)" = "$track" ] || fail "the track file changed on Ctrl+C: $(final_track)"

# Closing the map window ends the suite too; without the feed Ledaro comes
# at once.
if [ -x "$BUILD/map/app/OmbrixWebView2Host" ]; then
  env --default-signal=INT bash "$SRC/scripts/run" --build "$BUILD" --no-feed > "$work/run.out" 2>&1 &
  run_pid=$!
  wait_for 60 "map window" has_window '^Vistaro'
  wait_for 30 "Ledaro window" has_window 'Flight Logbook'
  programs=$(descendants "$run_pid")
  wmctrl -c 'Vistaro'
  ends_cleanly "closing the map window" 0 $programs
fi
echo "ok"
