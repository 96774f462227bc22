#!/usr/bin/env bash
# Drives ledaro-cli from outside with a temporary HOME: the start-up import
# over hand-made track files (one fault each), its [logbook] keys, a second
# run, the deleted-flights list, a flight finished later, stale temporary
# files and a broken or oversized config.
set -u
CLI="$1"
FIXTURES="$2"
fail() { echo "FAIL: $*"; exit 1; }

source "$(dirname "$0")/../temp_logbook.bash"
temp_logbook_home "$FIXTURES"
mkdir -p "$root/flights"
cp "$FIXTURES"/tracks/*.jsonl "$root/flights/"
others=$'[server]\nport = 8765\n\n[FlightTracker]\nwindow_x = 10\n\n'
printf '%s' "$others" > "$root/config.ini"

# 1. First run: five finished flights, one of them in two files.
out=$("$CLI" import) || fail "import failed"
[ "$out" = "Imported 5 tracked flights (8 track files checked)." ] || fail "first import said: $out"
[ "$(ls "$root/logs" | grep -c '\.ombrixlog\.json$')" -eq 5 ] || fail "expected 5 entry files: $(ls "$root/logs")"
example="$root/logs/20260626_EDDF_LOWI_fa25236f.ombrixlog.json"
[ -f "$example" ] || fail "no entry file for the example flight"
grep -q '^  "id": "ombrixlog_64aefa25236f",$' "$example" || fail "wrong id in $example"
[ "$(tail -c 1 "$example")" = "}" ] || fail "entry file ends with a line break"
head -c ${#others} "$root/config.ini" | cmp -s - <(printf '%s' "$others") || fail "other sections changed"
for key in mtime utc folder checked_files imported; do
  grep -q "^last_tracked_flight_scan_$key = " "$root/config.ini" || fail "no key $key"
done
grep -q '^last_tracked_flight_scan_imported = 5$' "$root/config.ini" || fail "imported count not written"

# 2. A second run writes nothing.
before=$(ls -l --time-style=full-iso "$root/logs")
out=$("$CLI" import) || fail "second import failed"
[ "$out" = "Imported 0 tracked flights (8 track files checked)." ] || fail "second import said: $out"
[ "$(ls -l --time-style=full-iso "$root/logs")" = "$before" ] || fail "second run changed the logs folder"

# 3. The list: the NaN distance was looked up in the database.
list=$("$CLI" list) || fail "list failed"
[ "$(printf '%s\n' "$list" | wc -l)" -eq 5 ] || fail "list has not 5 lines: $list"
printf '%s\n' "$list" | grep -qP '^26\.06\.2026\tEDDF\tLOWI\tCessna 172SP\t1:12\t154\.37$' || fail "example line: $list"
printf '%s\n' "$list" | grep -qP '^29\.06\.2026\tKJFK\tKBOS\tBoeing 737-800\t0:45\t161\.\d\d$' || fail "looked-up distance: $list"

# 4. Deleted in another letter case, and listed without a final line break:
#    never imported again, neither at start nor by the button.
rm "$root/logs"/20260628_EGLL_LFPG_*.ombrixlog.json
printf 'FLIGHT_20260628_093000.OMBRIXFLIGHT.JSONL' > "$root/logs/deleted_flights.txt"
touch "$root/flights/flight_20260628_093000.ombrixflight.jsonl"
out=$("$CLI" import --all) || fail "button import failed"
[ "$out" = "No new tracked flights to import." ] || fail "button import said: $out"
out=$("$CLI" import) || fail "import after delete failed"
[ "$out" = "Imported 0 tracked flights (8 track files checked)." ] || fail "import after delete said: $out"
ls "$root/logs" | grep -q EGLL && fail "a deleted flight came back"

# 5. Sentaro closes the recording that was still open (final summary with
#    its destination): the next start takes it.
sed -i 's/"final":false/"final":true/; s/"destination":null/"destination":"KPDX"/' \
  "$root/flights/flight_20260627_080000.ombrixflight.jsonl"
out=$("$CLI" import) || fail "import of the finished flight failed"
[ "$out" = "Imported 1 tracked flights (8 track files checked)." ] || fail "finished flight: $out"

# 6. Temporary files of an interrupted run (of a process that is gone, older
#    than a minute) are removed at start, as the window does; one of a run
#    still under way, or just begun, stays.
gone=".20260626_EDDF_LOWI_fa25236f.ombrixlog.json.999999999.0.tmp"
live=".20260626_EDDF_LOWI_fa25236f.ombrixlog.json.$$.0.tmp"
fresh=".config.ini.999999999.1.tmp"
touch -d '-2 minutes' "$root/logs/$gone" "$root/logs/$live"
touch "$root/$fresh"
"$CLI" list > /dev/null || fail "list failed"
[ -e "$root/logs/$gone" ] && fail "a stale temporary file was left"
[ -e "$root/logs/$live" ] && [ -e "$root/$fresh" ] || fail "a temporary file in use was removed"
rm "$root/logs/$live" "$root/$fresh"

# 7. A config.ini that cannot be read whole is never rewritten.
broken=$'[server]\nport = 1\nport = 2\n'
printf '%s' "$broken" > "$root/config.ini"
out=$("$CLI" import) || fail "import with a broken config failed"
[ "$(cat "$root/config.ini")" = "$(printf '%s' "$broken")" ] || fail "broken config.ini was rewritten"
# ... nor one above its size limit, however well-formed.
{ printf '%s' "$others"; head -c 1100000 /dev/zero | tr '\0' '#'; echo; } > "$root/config.ini"
sum=$(md5sum < "$root/config.ini")
out=$("$CLI" import) || fail "import with an oversized config failed"
[ "$(md5sum < "$root/config.ini")" = "$sum" ] || fail "oversized config.ini was rewritten"
echo "ok"
