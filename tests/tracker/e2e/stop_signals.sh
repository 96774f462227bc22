#!/usr/bin/env bash
# The system ends Sentaro in the middle of a flight (logout: SIGTERM; the
# terminal closed: SIGHUP): the track file is finalised, with its final
# summary and footer, and Ledaro imports it. A Ctrl+C that the parent set
# to ignored (a background job) stays ignored. Sentaro started with its
# standard output closed keeps its console out of the files it opens.
set -u
SENTARO="$1"
BUILD="$2"
. "$(dirname "$0")/lib/flight_run.sh"
fail() { echo "FAIL: $*"; [ -f "$work/out.txt" ] && cat "$work/out.txt"; exit 1; }
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$HOME"

# The sample flight up to the end of the landing roll, with the engine still
# running: the recording is open when the feed ends, and it holds a whole
# flight from Egelsbach to Mainz-Finthen for Ledaro.
python3 - "$FLIGHTS_SRC/pattern.json" "$work" <<'PY'
import json, sys
script = json.load(open(sys.argv[1]))
script["keyframes"] = [k for k in script["keyframes"] if k["engine_running"]]
json.dump(script, open(sys.argv[2] + "/landed_1.json", "w"))
# Another aircraft the second time, so Ledaro sees a flight of its own.
script["constant"]["aircraft_title"] = "Piper PA-28 Cherokee"
json.dump(script, open(sys.argv[2] + "/landed_2.json", "w"))
PY

# fly N: waits for the Sentaro just started as a background job (so SIGINT
# is ignored for it, as a shell does), then flies up to the landing roll.
fly() {
  for _ in $(seq 200); do
    kill -0 $pid 2>/dev/null || fail "Sentaro ended at start"
    port_open && break
    sleep 0.1
  done
  "$FEED" --speed 40 "$work/landed_$1.json" > /dev/null || fail "feed failed"
  track=$(ls -t "$flights"/*.ombrixflight.jsonl 2>/dev/null | head -n1)
  [ -n "$track" ] || fail "no track file"
  python3 - "$track" <<'PY' || fail "the recording is not open after the landing"
import json, sys
recs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
assert recs[1]["final"] is False and recs[-1]["record_type"] == "sample", recs[-1]
assert recs[-1]["ground"]["nearest_airport"] == "EDFZ", recs[-1]["ground"]
PY
}
# stop_by SIGNAL: Sentaro must end with status 0 and leave a final file.
stop_by() {
  kill -"$1" $pid
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "Sentaro still runs 10 s after SIG$1"
  wait $pid; local rc=$?
  pid=
  [ $rc -eq 0 ] || fail "exit status $rc after SIG$1"
  python3 - "$track" <<'PY' || fail "track file after SIG$1"
import json, sys
recs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
assert recs[1]["record_type"] == "summary" and recs[1]["final"] is True, recs[1]
assert recs[-1]["record_type"] == "footer", recs[-1]
samples = [r for r in recs if r["record_type"] == "sample"]
assert recs[-1]["samples"] == len(samples) >= 3, (recs[-1], len(samples))
assert (recs[1]["start"], recs[1]["destination"]) == ("EDFE", "EDFZ"), recs[1]
PY
}

# 1. SIGTERM mid-flight, after an ignored SIGINT.
"$SENTARO" > "$work/out.txt" 2>&1 &
pid=$!
fly 1
kill -INT $pid
sleep 1
kill -0 $pid 2>/dev/null || fail "a SIGINT the parent ignored ended Sentaro"
grep -q '"final":true' "$track" && fail "the ignored SIGINT finalised the file"
stop_by TERM
"$CLI" import > "$work/import.txt" || fail "ledaro-cli import failed"
grep -qx 'Imported 1 tracked flights (1 track files checked).' "$work/import.txt" \
  || fail "import after SIGTERM: $(cat "$work/import.txt")"

# 2. SIGHUP mid-flight, with standard output closed: nothing Sentaro opens
# may take descriptor 1, so no console line lands in a file of its own.
"$SENTARO" >&- 2>"$work/err.txt" &
pid=$!
fly 2
[ "$(readlink /proc/$pid/fd/1)" = /dev/null ] || fail "standard output is $(readlink /proc/$pid/fd/1)"
stop_by HUP
"$CLI" import > "$work/import.txt" || fail "ledaro-cli import failed"
grep -qx 'Imported 1 tracked flights (2 track files checked).' "$work/import.txt" \
  || fail "import after SIGHUP: $(cat "$work/import.txt")"
for f in "$flights"/*.jsonl; do
  grep -q 'Tracker live signal' "$f" && fail "a console line landed in $f"
done
echo "ok"
