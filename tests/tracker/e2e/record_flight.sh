#!/usr/bin/env bash
# Records flights with the real Sentaro and the X-Plane stand-in, as a user
# would: a short flight from Egelsbach to Mainz-Finthen, then a ground jump
# with another aircraft, each checked in the track files it leaves. Both
# runs send from one port, as one simulator would.
set -u
SENTARO="$1"
BUILD="$2"
source "$(dirname "$0")/lib/flight_run.sh"
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", 49055))' \
  || fail "port 49055 is already taken by another program"
start_sentaro

"$FEED" --source-port 49054 --speed 20 "$FLIGHTS_SRC/pattern.json" > /dev/null || fail "feed failed"
sleep 1
"$FEED" --source-port 49054 --speed 4 "$FLIGHTS_SRC/ground_jump.json" > /dev/null || fail "feed failed"
sleep 1
printf 'QUIT' > /dev/tcp/127.0.0.1/49057
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Sentaro still runs after QUIT"
pid=

python3 - "$flights" <<'PY' || fail "track files: see above"
import datetime, json, os, re, sys
folder = sys.argv[1]
names = sorted(n for n in os.listdir(folder) if n.endswith(".ombrixflight.jsonl"))
assert len(names) == 3, names
for n in names:
    assert re.fullmatch(r"flight_\d{8}_\d{6}(_\d+)?\.ombrixflight\.jsonl", n), n

def records(name):
    raw = open(os.path.join(folder, name), "rb").read()
    assert b"\r" not in raw and raw.endswith(b"\n"), name
    return [json.loads(line) for line in raw.decode("utf-8").split("\n") if line]

def events(recs):
    return [r["event"] for r in recs if r["record_type"] == "event"]

# 1. The flight: header, final summary with both airports named, events, samples, footer.
f = records(names[0])
assert f[0]["record_type"] == "header" and f[0]["simulator"] == "XP12", f[0]
s = f[1]
assert s["record_type"] == "summary" and s["final"] is True, s
assert (s["start"], s["start_name"]) == ("EDFE", "Frankfurt-Egelsbach Airport"), s
assert (s["destination"], s["destination_name"]) == ("EDFZ", "Mainz-Finthen Airport"), s
assert s["landings"] == 1 and s["distance_nm"] > 15, s
assert events(f) == ["takeoff", "landing", "flight_end"], events(f)
times = [datetime.datetime.fromisoformat(r["time_utc"][:-1]) for r in f if r["record_type"] == "sample"]
assert len(times) > 20, len(times)
# The stop Frame's own sample comes at once; before it, spacing runs on the
# steady clock while the texts are wall time cut to milliseconds.
gaps = [(b - a).total_seconds() for a, b in zip(times[:-1], times[1:-1])]
assert min(gaps) >= 0.99, min(gaps)
assert f[-1]["record_type"] == "footer" and f[-1]["samples"] == len(times), f[-1]

# 2. The ground jump closed the first file at Egelsbach and started a second one.
j1, j2 = records(names[1]), records(names[2])
assert j1[1]["final"] is True and j1[1]["destination"] == "EDFE" and j1[-1]["record_type"] == "footer", j1[1]
assert j2[1]["final"] is True and j2[1]["start"] == "Air", j2[1]
assert j2[2]["aircraft"]["title"] == "Piper PA-28 Cherokee", j2[2]
assert events(j2) == ["flight_end"], events(j2)
PY
grep -q 'Position jump >2NM' "$work/out.txt" || fail "no jump line: $(cat "$work/out.txt")"
echo "ok"
