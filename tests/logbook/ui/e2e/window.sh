#!/usr/bin/env bash
# Starts the real Ledaro on an X server the way a user would, over a store of
# fixture entries in a temporary HOME: where the window opens, a new track
# file imported shortly after start, a second start, and the placement
# written when the system closes the window (SIGTERM, SIGHUP).
# usage: window.sh <ledaro> <ledaro-cli> <fixtures folder>
set -u
LEDARO="$1"
CLI="$2"
FIXTURES="$3"
fail() { echo "FAIL: $*"; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Sanitizer builds: leaks of system libraries are not ours to fix.
export LSAN_OPTIONS="suppressions=$(dirname "$(readlink -f "$0")")/../../../system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# The part that runs on the X server.
if [ "${4:-}" = "--on-display" ]; then
  root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
  export QT_QPA_PLATFORM=xcb
  start=$(now_ms)
  "$LEDARO" > "$HOME/first.txt" 2>&1 &
  pid=$!
  imported=""
  while [ $(($(now_ms) - start)) -lt 5000 ]; do
    if ls "$root/logs"/20260701_EHAM_EDDH_*.ombrixlog.json > /dev/null 2>&1; then
      imported=$(($(now_ms) - start))
      break
    fi
    sleep 0.02
  done
  [ -n "$imported" ] || fail "the new track file was not imported within 5 s"
  echo "new track file imported ${imported} ms after start"
  [ "$imported" -lt 2000 ] || fail "the import came ${imported} ms after start"
  sleep 0.3

  t0=$(now_ms)
  timeout 5 "$LEDARO" > "$HOME/second.txt" 2>&1
  rc=$?
  took=$(($(now_ms) - t0))
  echo "second start ended with $rc after ${took} ms"
  [ $rc -eq 0 ] || fail "second start exit code $rc: $(cat "$HOME/second.txt")"
  [ "$took" -lt 2000 ] || fail "second start took ${took} ms"
  kill -0 $pid 2> /dev/null || fail "the first Ledaro is gone: $(cat "$HOME/first.txt")"

  kill -"${STOP_SIGNAL:-TERM}" $pid
  # A Ledaro that does not end says where it stands, instead of running
  # into the test's time limit without a word.
  for _ in $(seq 1 300); do
    kill -0 $pid 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2> /dev/null; then
    echo "Ledaro did not end within 30 s of SIG${STOP_SIGNAL:-TERM}; its threads:"
    if command -v gdb > /dev/null; then
      gdb -batch -p $pid -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' | head -150
    else
      cat /proc/$pid/task/*/stack 2> /dev/null | head -60
    fi
    kill -KILL $pid
    fail "no exit after SIG${STOP_SIGNAL:-TERM}: $(cat "$HOME/first.txt")"
  fi
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc after SIG${STOP_SIGNAL:-TERM}: $(cat "$HOME/first.txt")"
  exit 0
fi

command -v xvfb-run > /dev/null || fail "xvfb-run is missing (scripts/setup installs it)"
source "$(dirname "$0")/../../temp_logbook.bash"
temp_logbook_home "$FIXTURES"
mkdir -p "$root/flights"
others=$'[server]\nport = 8765\n\n[FlightTracker]\nwindow_x = 10\n\n'
printf '%s' "$others" > "$root/config.ini"

# The store: every fixture flight but one, imported beforehand.
new_track=flight_20260701_101500.ombrixflight.jsonl
for f in "$FIXTURES"/tracks/*.jsonl; do
  [ "$(basename "$f")" = "$new_track" ] || cp "$f" "$root/flights/"
done
"$CLI" import > /dev/null || fail "ledaro-cli import failed"
[ "$(ls "$root/logs" | grep -c '\.ombrixlog\.json$')" -eq 4 ] || fail "store not made: $(ls "$root/logs")"
cp "$FIXTURES/tracks/$new_track" "$root/flights/"

run_on_display() {
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$LEDARO" "$CLI" "$FIXTURES" --on-display
}
value() { sed -n "/^\[logbook_window\]$/,/^\[/p" "$root/config.ini" | sed -n "s/^$1 = //p"; }

# 1. No placement stored: 1220 by 740, centred on the 1600 by 1000 screen.
run_on_display || exit 1
[ "$(value x),$(value y),$(value width),$(value height),$(value maximized)" = "190,130,1220,740,0" ] \
  || fail "placement written: $(cat "$root/config.ini")"
head -c ${#others} "$root/config.ini" | cmp -s - <(printf '%s' "$others") || fail "other sections changed"
[ "$(ls "$root/logs" | grep -c '\.ombrixlog\.json$')" -eq 5 ] || fail "expected 5 entries: $(ls "$root/logs")"

# 2. A stored placement is used, and a maximised close keeps it.
sed -i 's/^x = 190$/x = 40/; s/^y = 130$/y = 50/; s/^maximized = 0$/maximized = 1/' "$root/config.ini"
run_on_display > /dev/null || exit 1
[ "$(value x),$(value y),$(value width),$(value height),$(value maximized)" = "40,50,1220,740,1" ] \
  || fail "maximised placement written: $(cat "$root/config.ini")"
sed -i 's/^maximized = 1$/maximized = 0/' "$root/config.ini"
# This time the terminal goes away (SIGHUP): the same clean close.
STOP_SIGNAL=HUP run_on_display > /dev/null || exit 1
[ "$(value x),$(value y)" = "40,50" ] || fail "stored position not used: $(cat "$root/config.ini")"
echo "ok"
