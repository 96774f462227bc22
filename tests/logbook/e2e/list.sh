#!/usr/bin/env bash
# Drives `ledaro-cli list` over a hand-made logbook (older key names, odd
# value types, NaN words, escapes, duplicate keys, files that are no entry)
# and compares its output byte for byte with the expected list. Entries
# without a distance get it from the database and their files are rewritten.
set -u
CLI="$1"
FIXTURES="$2"
fail() { echo "FAIL: $*"; exit 1; }

source "$(dirname "$0")/../temp_logbook.bash"
temp_logbook_home "$FIXTURES"
logs="$root/logs"
cp -r "$FIXTURES/list/logs" "$logs"

# Files whose bytes are the point, made here rather than kept in the tree.
printf '\xef\xbb\xbf{"date": "2023-01-01", "depart": "KSEA", "arrival": "KPDX", "flight_minutes": 40, "distance_nm": 112.5}' \
  > "$logs/bom.ombrixlog.json"
printf '{\r\n  "date": "2023-01-02",\r\n  "depart": "KPDX",\r\n  "arrival": "KSEA",\r\n  "flight_minutes": 41\r\n}\r\n' \
  > "$logs/z_crlf.ombrixlog.json"
printf '{"date": "2023-01-03", "depart": "EDDH", "arrival": "EDDF", "aircraft": "Named \xc3\xa9", "distance_nm": 5}' \
  > "$logs/"$'\xc3\xa9'"_accent.ombrixlog.json"
printf '{"date": "2023-01-04", "depart": "LOWI", "arrival": "EDDF", "flight_minutes": 33, "distance_nm": 1}' \
  > "$work/outside.json"
ln -s "$work/outside.json" "$logs/link.ombrixlog.json"
# None of these is an entry.
printf '{"date": "2023-02-01", "aircraft": "Fl\xfcgel"}' > "$logs/latin1.ombrixlog.json"
printf '{"date": "2023-02-02", "depart": ' > "$logs/broken.ombrixlog.json"
printf '{"date": "2023-02-03"} x' > "$logs/trailing.ombrixlog.json"
printf '[{"date": "2023-02-04"}]' > "$logs/array.ombrixlog.json"
printf '"2023-02-05"' > "$logs/string.ombrixlog.json"
: > "$logs/empty.ombrixlog.json"
printf '{"date": "2023-02-06", "c": // no comments\n 1}' > "$logs/comment.ombrixlog.json"
{ printf '{"date": "2023-02-07", "deep": '; printf '[%.0s' $(seq 600); printf ']%.0s' $(seq 600); printf '}'; } \
  > "$logs/deep.ombrixlog.json"
printf '{"date": "2023-02-08"}' > "$logs/.hidden.ombrixlog.json"
printf '{"date": "2023-02-09"}' > "$logs/notes.json"
mkdir "$logs/folder.ombrixlog.json"
printf 'EXAMPLE.OMBRIXFLIGHT.JSONL\n' > "$logs/deleted_flights.txt"

out="$work/list.txt"
"$CLI" list > "$out" || fail "list failed"
cmp -s "$out" "$FIXTURES/list/expected_list.txt" \
  || fail "list differs: $(diff "$FIXTURES/list/expected_list.txt" "$out")"

# The looked-up distances were written into their files (and only there),
# with the time of the change.
for name in 20240111_fill 20240112_missing_distance; do
  file="$logs/$name.ombrixlog.json"
  grep -qE '^  "updated_at": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z",?$' "$file" \
    || fail "$name: no new updated_at: $(cat "$file")"
  sed -E 's/^(  "updated_at": )"[^"]*"/\1"NOW"/' "$file" \
    | cmp -s - "$FIXTURES/list/rewritten/$name.ombrixlog.json" \
    || fail "$name rewritten as: $(cat "$file")"
done
for name in 20240110_nan 20240116_nested_only 20240105_EDDF_LOWI_full; do
  cmp -s "$logs/$name.ombrixlog.json" "$FIXTURES/list/logs/$name.ombrixlog.json" \
    || fail "$name was rewritten"
done

# A second run reads the rewritten files to the same list.
"$CLI" list | cmp -s - "$FIXTURES/list/expected_list.txt" || fail "second list differs"

# An empty logs folder lists nothing; a missing one is made.
rm -rf "$logs"
[ -z "$("$CLI" list)" ] || fail "list without entries printed something"
[ -d "$logs" ] || fail "the logs folder was not made"
echo "PASS"
