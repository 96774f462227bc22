#!/usr/bin/env bash
# Starts the real Sentaro with its start-up tips on, records a short X-Plane
# flight and sends QUIT while the tips dialog holds the input: the program
# must end at once with code 0 and finalise the track file. Where an X server
# can be had (xvfb-run and xwininfo), the dialog is also seen on screen first.
# usage: tips.sh <sentaro> <build folder>
set -u
SENTARO="$1"
BUILD="$2"
FEED="$BUILD/tools/xplane-feed/xplane-feed"
fail() { echo "FAIL: $*"; exit 1; }
# Sanitizer builds: leaks of system libraries (libdbus under X11) are not ours to fix.
export LSAN_OPTIONS="suppressions=$(dirname "$(readlink -f "$0")")/../../system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
[ -x "$FEED" ] || fail "no xplane-feed at $FEED"

work=$(mktemp -d)
pid="" feed=""
trap '[ -n "$feed" ] && kill $feed 2>/dev/null; [ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
mkdir -p "$root"
printf '[FlightTracker]\nshow_startup_tips = 1\nstartup_tip_index = 4\n' > "$root/config.ini"

# Taxiing with the engine running starts a recording at the first datagram.
cat > "$work/taxi.json" <<'EOF'
{
  "description": "Taxi at Egelsbach (EDFE)",
  "xplane_version": 12,
  "send_timestamp": true,
  "constant": {"aircraft_title": "Cessna 172 Skyhawk", "aircraft_icao": "C172", "atc_id": "D-EOMX"},
  "keyframes": [
    {"t": 0, "lat": 49.961629, "lon": 8.654273, "altitude_msl_ft": 385, "altitude_agl_ft": 0, "groundspeed_kt": 12, "heading": 265.8, "on_ground": true, "engine_running": true, "engine_rpm": [1000]},
    {"t": 120, "lat": 49.961034, "lon": 8.645968, "altitude_msl_ft": 385, "altitude_agl_ft": 0, "groundspeed_kt": 14, "heading": 265.8, "on_ground": true, "engine_running": true, "engine_rpm": [1400]}
  ]
}
EOF

# The ports are fixed and shared with every other Sentaro on this machine:
# never start (or send QUIT) while another one listens there.
if command -v ss > /dev/null && ss -Hltnu | grep -qE '127\.0\.0\.1:4905[567] '; then
  fail "another program listens on 49055-49057: $(ss -Hltnup | grep -E ':4905[567] ')"
fi

mode=offscreen
if command -v xvfb-run > /dev/null && command -v xwininfo > /dev/null; then mode=xvfb; fi

cat > "$work/run.sh" <<'EOF'
set -u
sentaro=$1 feed=$2 work=$3 mode=$4
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
fail() { echo "FAIL: $*"; exit 1; }
if [ "$mode" = xvfb ]; then export QT_QPA_PLATFORM=xcb; else export QT_QPA_PLATFORM=offscreen; fi
"$sentaro" > "$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/49057) 2>/dev/null && break
  sleep 0.1
done
(exec 3<>/dev/tcp/127.0.0.1/49057) 2>/dev/null || { kill $pid; fail "Sentaro did not open its instance-control port"; }
if command -v ss > /dev/null && ! ss -Hltnp | grep ':49057 ' | grep -q "pid=$pid,"; then
  kill $pid; fail "the instance-control port is not this Sentaro's"
fi
"$feed" --rate 10 "$work/taxi.json" > "$work/feed.txt" 2>&1 &
feed=$!
# The tips open 700 ms after start; the recording at the first datagram.
track=""
for _ in $(seq 100); do
  track=$(ls "$root"/flights/*.ombrixflight.jsonl 2>/dev/null | head -1)
  [ -n "$track" ] && [ "$(wc -l < "$track")" -ge 2 ] && break
  sleep 0.1
done
[ -n "$track" ] || { kill $pid $feed; fail "no recording started: $(cat "$work/out.txt")"; }
sleep 1.5
if [ "$mode" = xvfb ]; then
  xwininfo -root -tree | grep -q '"Ombrix Nimbulon - Startup Tips"' \
    || { kill $pid $feed; fail "no start-up tips window on screen"; }
  [ -n "${TIPS_SCREENSHOT:-}" ] && import -window root "$TIPS_SCREENSHOT"
fi
printf QUIT > /dev/tcp/127.0.0.1/49057
for _ in $(seq 50); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -0 $pid 2>/dev/null && { kill $pid $feed; fail "Sentaro still runs 5 s after QUIT with the tips open"; }
wait $pid; rc=$?
kill $feed 2>/dev/null
[ $rc -eq 0 ] || fail "exit code $rc after QUIT"
tail -1 "$track" | grep -q '"record_type":"footer"' || fail "track file not finalised: $(tail -1 "$track")"
grep -q '"record_type":"summary"' "$track" || fail "track file has no summary"
grep -q '^startup_tip_index = 4$' "$root/config.ini" || fail "the tips index changed without the dialog being closed"
echo "ok ($mode)"
EOF

if [ "$mode" = xvfb ]; then
  xvfb-run -a -s "-screen 0 1024x800x24" bash "$work/run.sh" "$SENTARO" "$FEED" "$work" "$mode"
else
  bash "$work/run.sh" "$SENTARO" "$FEED" "$work" "$mode"
fi
