#!/usr/bin/env bash
# The live feed and simulator detection of the real Sentaro, read with curl
# the way Vistaro or a user would.
set -u
SENTARO="$1"
BUILD="$2"
FEED="$BUILD/tools/xplane-feed/xplane-feed"
SRC="$(cd "$(dirname "$0")/../../.." && pwd)"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen
export OMBRIX_PROGRAM_DATA="$work/programdata"
mkdir -p "$HOME"

port_open() { (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; }
for p in 49056 49057; do port_open $p && fail "port $p is already taken by another program"; done
python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", 49055))' \
  || fail "port 49055 is already taken by another program"

field() { curl -s "127.0.0.1:49056$1" | python3 -c "import json,sys; d=json.load(sys.stdin); print(d$2)"; }
wait_for() {  # path, python expression on the payload, expected text
  for _ in $(seq 50); do
    [ "$(field "$1" "$2" 2>/dev/null)" = "$3" ] && return 0
    sleep 0.1
  done
  fail "$1$2 is not $3 (it is $(field "$1" "$2" 2>&1))"
}

"$SENTARO" > "$work/out.txt" 2>&1 &
pids+=($!)
live_line() { grep -q '^\[LIVE\] Tracker live signal active: http://127.0.0.1:49056/position$' "$work/out.txt"; }
for _ in $(seq 100); do live_line && break; sleep 0.1; done
live_line || fail "no live feed line: $(cat "$work/out.txt")"

# Before any Frame.
wait_for /position '["live_position"]' False
[ "$(field / '["ownship"]')" = "None" ] || fail "ownship before any Frame"

# Routes, status codes and headers.
[ "$(curl -s -o /dev/null -w '%{http_code} %{size_download}' 127.0.0.1:49056/POSITION)" = "404 0" ] || fail "/POSITION"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '' 127.0.0.1:49056/position)" = "501" ] || fail "POST"
headers=$(curl -s -D - -o /dev/null 127.0.0.1:49056/live?x=1 | tr -d '\r')
for h in "Content-Type: application/json; charset=utf-8" "Cache-Control: no-store" "Access-Control-Allow-Origin: *"; do
  grep -qF "$h" <<<"$headers" || fail "missing header $h"
done
grep -q '^Content-Length: [0-9]' <<<"$headers" || fail "no Content-Length"

# The HTTP frame, byte for byte where it matters.
names=$(curl -s -D - -o /dev/null 127.0.0.1:49056/position | tr -d '\r' | sed -n '1p;2,$s/:.*//p' | paste -sd'|')
[ "$names" = "HTTP/1.0 200 OK|Server|Date|Content-Type|Cache-Control|Access-Control-Allow-Origin|Content-Length" ] \
  || fail "status line and headers: $names"
[ "$(curl -s -o /dev/null -w '%{http_code}' --path-as-is '127.0.0.1:49056/%70osition')" = 404 ] || fail "/%70osition was decoded"
[ "$(curl -s -o /dev/null -w '%{http_code}' -I 127.0.0.1:49056/position)" = 501 ] || fail "curl -I"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X BREW 127.0.0.1:49056/position)" = 501 ] || fail "unknown method"
exec 3<>/dev/tcp/127.0.0.1/49056
printf 'POST /position HTTP/1.1\r\nHost: 127.0.0.1:49056\r\n\r\n' >&3
reply=$(timeout 2 head -n 1 <&3 | tr -d '\r')
exec 3>&-
[ "$reply" = "HTTP/1.0 501 Not Implemented" ] || fail "POST without a body answered '$reply'"

# 200 idle connections and 20 clients sending one byte a second must not
# keep a normal request waiting.
python3 "$SRC/tests/common/hold_connections.py" 49056 /position "$work/held" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.1; done
[ -e "$work/held" ] || fail "could not open 220 connections"
for _ in 1 2 3; do
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 127.0.0.1:49056/position)
  [ "$code" = 200 ] || fail "a request with 220 connections held answered '$code'"
done

# A process named like MSFS 2024 (a copy of sleep) is seen within about 2 s.
mkdir -p "$work/sims"
cp /bin/sleep "$work/sims/FlightSimulator2024.exe"
"$work/sims/FlightSimulator2024.exe" 60 &
sim=$!
pids+=($sim)
wait_for /status '["simulator"]' FS2024
wait_for /status '["sim_connected"]' True
kill $sim

# X-Plane datagrams: the ownship goes live as XP12.
"$FEED" --speed 4 "$SRC/tools/xplane-feed/flights/pattern.json" > "$work/feed.txt" 2>&1 &
pids+=($!)
wait_for /position '["live_position"]' True
wait_for /position '["simulator"]' XP12
[ "$(field /position '["ownship"]["aircraft_icao"]')" = "C172" ] || fail "ownship not from the feed"
[ "$(field /position '["lat"] == d["ownship"]["lat"]')" = "True" ] || fail "top-level Frame keys"

printf QUIT > /dev/tcp/127.0.0.1/49057
wait "${pids[0]}" || fail "exit code after QUIT"
echo ok
