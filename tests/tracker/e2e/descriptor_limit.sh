#!/usr/bin/env bash
# Under the usual desktop descriptor limit (1,024) a local program holds
# more connections to the live feed than that: Sentaro must keep recording
# and answer a normal request at once, both with idle connections and with
# ones that send a byte a second.
set -u
SENTARO="$1"
BUILD="$2"
. "$(dirname "$0")/lib/flight_run.sh"
SRC="$(cd "$(dirname "$0")/../../.." && pwd)"
holder=
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$feed_pid" ] && kill $feed_pid 2>/dev/null; [ -n "$holder" ] && kill $holder 2>/dev/null; wait; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

samples() { grep -hc '"record_type":"sample"' "$flights"/*.ombrixflight.jsonl 2>/dev/null | awk '{s+=$1} END {print s+0}'; }
SENTARO_REAL="$SENTARO"
SENTARO="$work/limited"
printf '#!/bin/sh\nulimit -n 1024 || exit 1\nexec "%s" "$@"\n' "$SENTARO_REAL" > "$SENTARO"
chmod +x "$SENTARO"

for held in "1100 0" "0 1030"; do
  start_sentaro
  "$FEED" --speed 10 --rate 10 "$FLIGHTS_SRC/pattern.json" > /dev/null 2>&1 &
  feed_pid=$!
  for _ in $(seq 300); do [ "$(samples)" -ge 2 ] && break; sleep 0.1; done
  [ "$(samples)" -ge 2 ] || fail "no recording started: $(tail -20 "$work/out.txt")"
  rm -f "$work/held"
  python3 "$SRC/tests/common/hold_connections.py" 49056 /position "$work/held" $held &
  holder=$!
  for _ in $(seq 300); do [ -e "$work/held" ] && break; sleep 0.1; done
  [ -e "$work/held" ] || fail "could not open the connections ($held)"
  before=$(samples)
  for _ in 1 2 3; do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 127.0.0.1:49056/position)
    [ "$code" = 200 ] || fail "with $held connections held a request answered '$code'"
    sleep 1
  done
  kill -0 $pid 2>/dev/null || fail "Sentaro ended with $held connections held: $(tail -5 "$work/out.txt")"
  [ "$(samples)" -gt "$before" ] || fail "the recording stopped with $held connections held"
  kill $holder; wait $holder 2>/dev/null; holder=
  kill $feed_pid; wait $feed_pid 2>/dev/null; feed_pid=
  printf 'QUIT' > /dev/tcp/127.0.0.1/49057
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "Sentaro still runs after QUIT"
  wait $pid 2>/dev/null
  pid=
done
echo "ok: Sentaro kept recording and answering beside more connections than its descriptor limit"
