#!/usr/bin/env bash
# The disk fills up under the user folder in the middle of a recorded
# flight and frees up again; later it fills during a logbook import. Each
# time: one error line, nothing written before is lost, every file still
# reads line by line, and work goes on once there is room again. Runs in a
# private mount namespace with a small tmpfs as the user folder.
set -u
SENTARO="$1"
BUILD="$2"
if [ -z "${NIMBULON_DISK_FULL_NS:-}" ]; then
  if ! unshare -rm true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (unshare -rm)"
    exit 77
  fi
  NIMBULON_DISK_FULL_NS=1 exec unshare -rm bash "$0" "$@"
fi
. "$(dirname "$0")/lib/flight_run.sh"
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
logs="$root/logs"
mkdir -p "$root"
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$feed_pid" ] && kill $feed_pid 2>/dev/null; wait; umount -l "$root" 2>/dev/null; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mount -t tmpfs -o size=2m tmpfs "$root" || fail "cannot mount a tmpfs"

fill() { dd if=/dev/zero of="$root/filler" bs=4k > /dev/null 2>&1; sync; }
free() { rm -f "$root/filler"; }
samples() { grep -c '"record_type":"sample"' "$flights"/*.ombrixflight.jsonl 2>/dev/null | awk -F: '{s+=$NF} END {print s+0}'; }
start_sentaro
"$FEED" --speed 25 --rate 10 "$FLIGHTS_SRC/pattern.json" > /dev/null 2>&1 &
feed_pid=$!

# Recording, then the disk fills while samples keep coming.
for _ in $(seq 300); do [ "$(samples)" -ge 10 ] && break; sleep 0.1; done
[ "$(samples)" -ge 10 ] || fail "no recording started: $(tail -20 "$work/out.txt")"
fill
cp "$flights"/*.ombrixflight.jsonl "$work/before.jsonl" 2>/dev/null
# The last page of the file may still take a line or two.
for _ in $(seq 100); do grep -q 'Could not .*track file' "$work/out.txt" && break; sleep 0.1; done
grep -q 'Could not .*track file' "$work/out.txt" || fail "the full disk was not reported"
sleep 2
before=$(samples)
free
# Room again: the recording goes on in the same file.
for _ in $(seq 100); do [ "$(samples)" -ge $((before + 5)) ] && break; sleep 0.1; done
[ "$(samples)" -ge $((before + 5)) ] || fail "the recording did not resume: $(tail -20 "$work/out.txt")"
# On to the landing at Mainz, so the logbook has a whole flight to take.
for _ in $(seq 1200); do grep -qs '"event":"landing"' "$flights"/*.ombrixflight.jsonl && break; sleep 0.1; done
grep -qs '"event":"landing"' "$flights"/*.ombrixflight.jsonl || fail "the flight never landed"
sleep 3
kill $feed_pid 2>/dev/null; wait $feed_pid 2>/dev/null; feed_pid=
printf 'QUIT' > /dev/tcp/127.0.0.1/49057
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Sentaro still runs after QUIT"
pid=

errors=$(grep -c 'Could not .*track file' "$work/out.txt")
[ "$errors" -eq 1 ] || fail "the full disk was reported $errors times: $(grep 'Could not' "$work/out.txt" | head -5)"
ls -A "$flights" | grep -q '\.tmp$' && fail "a temporary file was left: $(ls -A "$flights")"
python3 - "$flights" "$work/before.jsonl" <<'PY' || fail "track file: see above"
import json, os, sys
folder, before_path = sys.argv[1], sys.argv[2]
names = [n for n in os.listdir(folder) if n.endswith(".ombrixflight.jsonl")]
assert len(names) == 1, names
raw = open(os.path.join(folder, names[0]), "rb").read()
assert raw.endswith(b"\n")
recs = [json.loads(line) for line in raw.decode("utf-8").split("\n") if line]
assert recs[-1]["record_type"] == "footer", recs[-1]
samples = [r for r in recs if r["record_type"] == "sample"]
assert recs[-1]["samples"] == len(samples), (recs[-1], len(samples))
# Every sample written before the disk filled is still there.
old = [json.loads(l) for l in open(before_path, encoding="utf-8") if l.strip()]
old_samples = [r for r in old if r["record_type"] == "sample"]
assert old_samples and samples[:len(old_samples)] == old_samples, "samples from before were lost"
PY

# The logbook: an import onto a full disk fails with its reason and leaves
# nothing behind; once there is room, the same flight is imported.
fill
out=$("$CLI" import --all 2>&1)
ls -A "$logs" | grep -q '\.tmp$' && fail "the import left a temporary file: $(ls -A "$logs")"
ls "$logs" | grep -q '\.ombrixlog\.json$' && fail "an entry was written on a full disk: $out"
case "$out" in *"No space left"*) ;; *) fail "the failed import did not say why: $out" ;; esac
free
out=$("$CLI" import --all 2>&1) || fail "import failed: $out"
[ "$out" = "Imported 1 tracked flights." ] || fail "import said: $out"
entry=$(ls "$logs"/*.ombrixlog.json) || fail "no entry"
python3 -c "import json,sys; json.load(open(sys.argv[1]))" "$entry" || fail "the entry does not read"
# The disk fills shortly before the next landing, with room left to append
# to the file but not to copy it: neither the landing's nor the final
# rewrite of the summary can be written. The file must not end with a
# footer under a summary that is not final; once there is room again the
# running Sentaro finishes it, landing and destination included, and the
# logbook takes it.
first_size=$(stat -c %s "$flights"/*.ombrixflight.jsonl)
first=$(ls "$flights")
start_sentaro
"$FEED" --speed 25 --rate 10 "$FLIGHTS_SRC/pattern.json" > /dev/null 2>&1 &
feed_pid=$!
second=
for _ in $(seq 300); do
  second=$(ls "$flights" | grep -v "^$first\$" | grep 'ombrixflight.jsonl$' | head -1)
  [ -n "$second" ] && [ "$(grep -c '"record_type":"sample"' "$flights/$second")" -ge 24 ] && break
  sleep 0.1
done
[ -n "$second" ] || fail "the second flight was not recorded: $(tail -20 "$work/out.txt")"
grep -q '"event":"landing"' "$flights/$second" && fail "the second flight landed before the disk could fill"
size=$(stat -c %s "$flights/$second")
room=$(( first_size - size + 8192 ))
[ "$room" -lt "$size" ] || fail "cannot leave room to append but not to copy ($room of $size)"
fill
truncate -s "-$room" "$root/filler"
for _ in $(seq 300); do grep -q "left unfinished" "$work/out.txt" && break; sleep 0.1; done
grep -q "Track file .*$second is left unfinished; it will be finished once there is room again, or at the next start" "$work/out.txt" \
  || fail "the unfinished flight was not said: $(tail -20 "$work/out.txt")"
grep -q '"event":"flight_end"' "$flights/$second" || fail "the flight did not end on the full disk"
tail -1 "$flights/$second" | grep -q '"record_type":"footer"' && fail "a footer under a summary that is not final"
sed -n 2p "$flights/$second" | grep -q '"final":false' || fail "the summary turned final on a full disk"
kill $feed_pid 2>/dev/null; wait $feed_pid 2>/dev/null; feed_pid=
free
for _ in $(seq 200); do grep -q "Finished the flight in .*$second" "$work/out.txt" && break; sleep 0.1; done
grep -q "Finished the flight in .*$second" "$work/out.txt" || fail "the flight was not finished once there was room: $(tail -20 "$work/out.txt")"
printf 'QUIT' > /dev/tcp/127.0.0.1/49057
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Sentaro still runs after QUIT"
pid=
python3 - "$flights/$second" <<'PY' || fail "the finished flight: see above"
import json, sys
recs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
summary = recs[1]
assert summary["record_type"] == "summary" and summary["final"] is True, summary
assert summary["landings"] >= 1 and summary["destination"] == "EDFZ", summary
assert recs[-1]["record_type"] == "footer", recs[-1]
assert sum(r["record_type"] == "footer" for r in recs) == 1
assert recs[-1]["samples"] == sum(r["record_type"] == "sample" for r in recs)
PY
# The same replayed flight makes the same entry: the first one goes, so the
# logbook shows that it takes this one.
mv "$flights/$first" "$work/"
rm -f "$logs"/*.ombrixlog.json
out=$("$CLI" import --all 2>&1) || fail "import of the finished flight failed: $out"
[ "$out" = "Imported 1 tracked flights." ] || fail "import of the finished flight said: $out"
ls "$logs" | grep -q '_EDFE_EDFZ_.*\.ombrixlog\.json$' || fail "the finished flight is not in the logbook: $(ls "$logs")"
echo "ok: the full disk was reported once, nothing was lost, and recording and import went on; a flight whose summary could not be rewritten was finished once there was room"
