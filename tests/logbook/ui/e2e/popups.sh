#!/usr/bin/env bash
# The real Ledaro on an X server with an EWMH window manager (openbox),
# clicked as a user would: the "Flight Details" popup belongs to the main
# window (WM_TRANSIENT_FOR), a click on the table leaves it in front
# (_NET_CLIENT_LIST_STACKING), DELETE ENTRY asks over the popup, and after
# "No" the popup is in front again with every entry kept; opening the
# popup again replaces the open one. Screenshots go to
# $NIMBULON_SCREENSHOT_DIR when it is set.
# usage: popups.sh <ledaro> <ledaro-cli> <fixtures folder>
set -u
LEDARO="$1"
FIXTURES="$3"
fail() {
  echo "FAIL: $*"
  [ -n "${DISPLAY:-}" ] && { echo "--- windows"; wmctrl -l 2>&1; xprop -root _NET_CLIENT_LIST_STACKING 2>&1; }
  [ -f "${HOME:-/nonexistent}/ledaro.txt" ] && { echo "--- ledaro"; cat "$HOME/ledaro.txt"; }
  [ -f "${work:-/nonexistent}/openbox.out" ] && { echo "--- openbox"; cat "$work/openbox.out"; }
  exit 1
}
export LSAN_OPTIONS="suppressions=$(dirname "$(readlink -f "$0")")/../../../system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if [ -z "${NIMBULON_E2E_DISPLAY:-}" ]; then
  for tool in xvfb-run openbox wmctrl xprop xwininfo xdotool import sqlite3; do
    command -v "$tool" > /dev/null || fail "$tool is missing (run scripts/setup)"
  done
  NIMBULON_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

source "$(dirname "$0")/../../temp_logbook.bash"
temp_logbook_home "$FIXTURES"
mkdir -p "$root/logs"
export QT_QPA_PLATFORM=xcb
openbox > "$work/openbox.out" 2>&1 &
wm=$!
ledaro_pid=""
trap '[ -n "$ledaro_pid" ] && kill "$ledaro_pid" 2> /dev/null; kill $wm 2> /dev/null; rm -rf "$work"' EXIT

# More flights than the table shows, so a click anywhere on it hits a row.
for day in $(seq 10 29); do
  printf '{"format": "OMBRIX_LOG", "format_version": 1, "id": "ombrixlog_e2e%s", "sim": "XP12",
  "date": "2026-06-%s", "depart": "EDDF", "arrival": "LOWI", "aircraft": "Robin_DR400",
  "registration": "D-EFGH", "landings": 1, "flight_minutes": 72, "distance_nm": 154.37,
  "import_source": "Ombrix Flight Track"}' "$day" "$day" > "$root/logs/202606${day}_EDDF_LOWI_e2e${day}.ombrixlog.json"
done
entries() { ls "$root/logs" | grep -c '\.ombrixlog\.json$'; }

screenshot() {
  [ -n "${NIMBULON_SCREENSHOT_DIR:-}" ] && mkdir -p "$NIMBULON_SCREENSHOT_DIR" &&
    import -window root "$NIMBULON_SCREENSHOT_DIR/$1.png"
  return 0
}
# window_of TITLE: the id of the managed window of that exact title, waiting for it.
window_of() {
  local id
  for _ in $(seq 100); do
    id=$(wmctrl -l | awk -v t="$1" '{ name=$0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ /, "", name); if (name == t) print $1 }' | head -n 1)
    [ -n "$id" ] && { printf '%d\n' "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
count_of() {
  wmctrl -l | awk -v t="$1" '{ name=$0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ /, "", name); if (name == t) n++ } END { print n + 0 }'
}
gone() {
  for _ in $(seq 50); do [ "$(count_of "$1")" -eq 0 ] && return 0; sleep 0.1; done
  return 1
}
# The managed windows from bottom to top, as decimal ids.
stacking() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g' | tr ' ' '\n' |
    while read -r id; do [ -n "$id" ] && printf '%d\n' "$id"; done
}
top_window() { stacking | tail -n 1; }
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p' | xargs printf '%d\n'; }
# origin ID: the window's top left corner on the screen, as "x y".
origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}
# wait_top ID WHAT: waits until that window is the top one.
wait_top() {
  for _ in $(seq 30); do [ "$(top_window)" = "$1" ] && return 0; sleep 0.1; done
  fail "$2: the window on top is $(top_window), not $1"
}

# The window manager first: a window mapped before it is not managed.
for _ in $(seq 100); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m > /dev/null 2>&1 || fail "openbox did not start"
"$LEDARO" > "$HOME/ledaro.txt" 2>&1 &
ledaro_pid=$!
main=$(window_of "Ombrix Nimbulon - Flight Logbook v1.0.1.18") || fail "no main window"
sleep 0.5
read -r mx my < <(origin "$main")

# A double click on a row opens the details; it belongs to the main window.
xdotool mousemove $((mx + 120)) $((my + 420)) click --repeat 2 --delay 80 1
popup=$(window_of "Flight Details") || fail "no details popup after a double click on a row"
[ "$(transient_for "$popup")" = "$main" ] || fail "the popup is not transient for the main window"
sleep 0.5 # past the popup's moment on top
wait_top "$popup" "opened"
screenshot details

# A click on the table, left of the popup: the popup stays in front.
read -r px py < <(origin "$popup")
[ $((mx + 120)) -lt "$px" ] || fail "the popup covers the table's left side (popup at $px)"
xdotool mousemove $((mx + 120)) $((my + 460)) click 1
sleep 0.5
wait_top "$popup" "after a click on the table"
echo "popup in front after a click on the table"

# DELETE ENTRY, the popup's only red words, found on the screen.
read -r bx by < <(import -window root -crop "700x660+$px+$py" -depth 8 txt:- |
  awk -F'[(), :]+' 'NR > 1 && $3 > 230 && $4 < 90 && $5 < 90 { sx += $1; sy += $2; n++ }
                    END { if (n) printf "%d %d\n", sx / n, sy / n }')
[ -n "${bx:-}" ] || fail "no DELETE ENTRY button seen in the popup"
xdotool mousemove $((px + bx)) $((py + by)) click 1
box=$(window_of "Delete Entry") || fail "no question after DELETE ENTRY"
[ "$(transient_for "$box")" = "$popup" ] || fail "the question does not stand over the popup"
sleep 0.3
wait_top "$box" "the question"
screenshot delete_question
xdotool windowactivate --sync "$box" key Escape # "No"
gone "Delete Entry" || fail "the question is still open"
wait_top "$popup" "after \"No\""
[ "$(entries)" -eq 20 ] || fail "entries after \"No\": $(entries)"
echo "popup in front after DELETE ENTRY and \"No\""

# Opening the details again replaces the open popup.
xdotool mousemove $((mx + 120)) $((my + 500)) click --repeat 2 --delay 80 1
sleep 1
[ "$(count_of "Flight Details")" -eq 1 ] || fail "$(count_of "Flight Details") details popups open"
window_of "Flight Details" > /dev/null || fail "no details popup after opening it again"
screenshot details_again

kill -TERM "$ledaro_pid"
wait "$ledaro_pid"
rc=$?
ledaro_pid=""
[ $rc -eq 0 ] || fail "Ledaro ended with $rc"
echo "ok"
