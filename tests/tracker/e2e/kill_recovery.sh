#!/usr/bin/env bash
# Kills Sentaro with SIGKILL at random moments of a replayed flight, starting
# it again each time, as a crash or the out-of-memory killer would: every
# track file left behind must read line by line, be final after the next
# start, and be imported by the logbook exactly once.
set -u
SENTARO="$1"
BUILD="$2"
. "$(dirname "$0")/lib/flight_run.sh"
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$feed_pid" ] && kill $feed_pid 2>/dev/null; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

RANDOM=20240314  # the same moments on every run
for round in $(seq 20); do
  if [ -z "$feed_pid" ] || ! kill -0 "$feed_pid" 2>/dev/null; then
    "$FEED" --speed 30 --rate 10 "$FLIGHTS_SRC/pattern.json" > /dev/null 2>&1 &
    feed_pid=$!
  fi
  start_sentaro
  sleep "$(( RANDOM % 20 / 10 )).$(( RANDOM % 10 ))"
  kill -9 $pid
  wait $pid 2>/dev/null
  pid=
done
kill $feed_pid 2>/dev/null; wait $feed_pid 2>/dev/null; feed_pid=

# Replays the flight to Mainz into a new Sentaro and kills it with SIGKILL
# WAIT seconds after the landing's line reached the newest track file;
# newest names that file.
kill_after_landing() {
  local speed=$1 wait=$2 files
  files=$(ls "$flights" | wc -l)
  start_sentaro
  "$FEED" --speed "$speed" --rate 10 "$FLIGHTS_SRC/pattern.json" > /dev/null 2>&1 &
  feed_pid=$!
  local landed=
  for _ in $(seq 2000); do
    newest=$(ls -t "$flights"/*.ombrixflight.jsonl 2>/dev/null | head -1)
    if [ "$(ls "$flights" | wc -l)" -gt "$files" ] && grep -qs '"event":"landing"' "$newest"; then
      landed=1; break
    fi
    sleep 0.02
  done
  [ -n "$landed" ] || fail "the flight never landed"
  sleep "$wait"
  kill -9 $pid; wait $pid 2>/dev/null; pid=
  kill $feed_pid 2>/dev/null; wait $feed_pid 2>/dev/null; feed_pid=
}

# The whole flight to Mainz, killed while taxiing in after the landing, before
# the flight ended: it must still reach the logbook.
kill_after_landing 20 2

# Killed 0.3 s after the landing's line reached the file, with the
# aircraft still rolling out and maybe no ground sample yet: the flight must
# still reach the logbook with its destination.
kill_after_landing 30 0.3
touchdown=$(basename "$newest")

# One more start finishes what the kills left; then a clean stop.
start_sentaro
printf 'QUIT' > /dev/tcp/127.0.0.1/49057
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Sentaro still runs after QUIT"
pid=
grep -q "Finished the interrupted flight" "$work/out.txt" || fail "no flight was finished: $(tail -20 "$work/out.txt")"

count=$(python3 - "$flights" "$touchdown" <<'PY'
import json, os, sys
folder = sys.argv[1]
recovered_flight = None
names = sorted(n for n in os.listdir(folder) if n.endswith(".ombrixflight.jsonl"))
assert names, "no track files"
for n in names:
    raw = open(os.path.join(folder, n), "rb").read()
    assert raw.endswith(b"\n"), n
    recs = [json.loads(line) for line in raw.decode("utf-8").split("\n") if line]
    summaries = [r for r in recs if r["record_type"] == "summary"]
    assert summaries and summaries[0]["final"] is True, (n, summaries[:1])
    assert recs[-1]["record_type"] == "footer", (n, recs[-1])
    samples = sum(1 for r in recs if r["record_type"] == "sample")
    assert recs[-1]["samples"] == samples, (n, recs[-1], samples)
    if summaries[0].get("recovered") and summaries[0]["destination"] == "EDFZ":
        recovered_flight = n
    if n == sys.argv[2]:
        assert summaries[0]["destination"] == "EDFZ" and summaries[0]["landings"] == 1, (n, summaries[0])
assert recovered_flight, "the flight killed after its landing was not recovered"
print(len(names))
PY
) || fail "track files: see above"

out=$("$CLI" import --all) || fail "import failed"
case "$out" in "Imported "*" tracked flights.") ;; *) fail "import of $count files said: $out" ;; esac
logs="$HOME/Documents/Ombrix/Ombrix_Nimbulon/logs"
ls "$logs" | grep -q '_EDFE_EDFZ_.*\.ombrixlog\.json$' || fail "the interrupted flight is not in the logbook: $(ls "$logs")"
out=$("$CLI" import --all) || fail "second import failed"
[ "$out" = "No new tracked flights to import." ] || fail "second import said: $out"
# Replays of one flight make one entry: the flight killed at touchdown is
# imported on its own to show that the logbook takes it.
mkdir "$work/others"
for f in "$flights"/*.ombrixflight.jsonl; do [ "$(basename "$f")" = "$touchdown" ] || mv "$f" "$work/others/"; done
rm -f "$logs"/*.ombrixlog.json
out=$("$CLI" import --all) || fail "import of the flight killed at touchdown failed"
[ "$out" = "Imported 1 tracked flights." ] || fail "import of the flight killed at touchdown said: $out"
ls "$logs" | grep -q '_EDFE_EDFZ_.*\.ombrixlog\.json$' || fail "the flight killed at touchdown is not in the logbook: $(ls "$logs")"
echo "ok: $count track files recovered and imported once"
