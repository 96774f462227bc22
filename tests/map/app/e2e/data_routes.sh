#!/usr/bin/env bash
# The map's data routes from outside: Vistaro in browser mode on an
# "Ombrix.db" built from the routes fixture, then on the CSV fallback files
# and on a database folder whose name holds "?" and "#"; every run ends
# through "/shutdown".
set -u
source "$(dirname "$0")/lib.bash"
fixture="$(dirname "$0")/../../server/fixtures/routes.sql"
export VISTARO_DESKTOP=0

icaos() { printf '%s' "$body" | grep -o '"icao": "[^"]*"' | cut -d'"' -f4 | tr '\n' ' '; }
# shutdown_run NAME: "/shutdown" replies, then the process ends with status 0.
shutdown_run() {
  fetch /shutdown 200
  expect_body /shutdown '{"ok": true, "message": "Shutting down"}'
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "Vistaro still runs 5 s after /shutdown"
  wait "$pid"; local rc=$?
  [ $rc -eq 0 ] || fail "exit status $rc after /shutdown"
}
aviation_line() {
  grep -qxF "Aviation DB: $2" "$work/$1.out" || fail "no line 'Aviation DB: $2'"
}

db="$root/Database"
mkdir -p "$db"
sqlite3 "$db/Ombrix.db" < "$fixture" || fail "cannot build the fixture database"

start sqlite
wait_until_serving
expect_banner sqlite "$db"
aviation_line sqlite "sqlite | APT 5 / AFLD 1 / NAVAID 3 | $db"

fetch /db_status 200
expect_body /db_status "{\"ok\": true, \"source\": \"sqlite\", \"database_dir\": \"$db\", \
\"sqlite_path\": \"$db/Ombrix.db\", \"csv_path\": \"$db/airports.csv\", \
\"frequencies_csv_path\": \"$db/airport_frequencies.csv\", \"airports\": 5, \"airfields\": 1, \
\"heliports\": 1, \"seaplane_bases\": 1, \"balloonports\": 1, \"navaids\": 3, \
\"reporting_points\": 1, \"airspaces\": 0, \"table_errors\": [], \
\"sqlite_tables\": [\"airports\", \"navaids\", \"reporting_points\"], \"error\": \"\"}"

fetch "/airports?min_lat=50&max_lat=51&min_lon=8&max_lon=9&limit=2" 200
[ "$(icaos)" = "EDDF EDFE " ] || fail "first two in the box: $(icaos)"
case "$body" in *'], "count": 2, "source": "sqlite"}') ;; *) fail "limit 2: $body" ;; esac
fetch "/airports?limit=" 200
[ "$(icaos)" = "EDDF EDFE EDFM EDFZ EDDH " ] || fail "empty limit: $(icaos)"
fetch "/airports?max_lat=10&min_lat=20" 200
expect_body reversed '{"ok": true, "airports": [], "count": 0, "source": "sqlite"}'
fetch "/airports?min_lat=abc" 500
expect_body min_lat=abc "{\"ok\": false, \"error\": \"min_lat is not a number: 'abc'\", \"airports\": []}"
fetch "/airspaces?limit=1.5" 500
expect_body limit=1.5 \
  "{\"ok\": false, \"error\": \"limit is not a whole number: '1.5'\", \"airspaces\": []}"
fetch "/airports?min_lat=50.9&max_lat=50.9" 200
case "$body" in *$'"name": "Mannheim\xef\xbf\xbd"'*) ;; *) fail "name not repaired: $body" ;; esac
fetch "/navaids?min_lat=50&max_lat=51" 200
case "$body" in *'"ident": "FFM"'*'"ident": "RID"'*'"count": 2, '*) ;; *) fail "navaids: $body" ;; esac
fetch "/heliports?min_lat=50&max_lat=51&min_lon=8&max_lon=9" 200
[ "$(icaos)" = "EDHP " ] || fail "heliports: $body"

fetch /position 200
case "$body" in '{"ok": '*) ;; *) fail "position: $body" ;; esac
fetch /traffic 200
case "$body" in '{"ok": '*'"traffic": ['*) ;; *) fail "traffic: $body" ;; esac
fetch /preferences 200
case "$body" in '{"ok": true, "preferences": {"map": {'*', "version": "1.0.3.82"}') ;;
  *) fail "preferences: $body" ;; esac
# The markers file that ships beside the program, as stored.
fetch /markers 200
expect_body /markers '[]'
fetch /client_event 200
expect_body /client_event '{"ok": true}'
grep -q '^\[DBG [0-9:]*\] CLIENT INIT -> EVENT$' "$work/sqlite.out" || fail "no CLIENT line"
[ "$(status_of "$url/Airports")" = 404 ] || fail "/Airports is not 404"
shutdown_run sqlite

# Without Ombrix.db the CSV files of the configured folder are read; that
# folder, and a database folder, may hold "?" and "#" in their names.
csv="$work/csv?#db"
mkdir -p "$csv"
printf 'icao,iata,name,lat,lon,type\nEDDF,FRA,Frankfurt,50.03,8.57,large_airport\n%s\n' \
  'DE-0042,,Farm Strip,50.5,8.5,small_airport' > "$csv/airports.csv"
printf 'airport_ident,type,frequency_mhz,name\nEDDF,TWR,119.9,Tower\n' \
  > "$csv/airport_frequencies.csv"
printf '\n[database]\ndatabase_dir = %s\n' "$csv" >> "$root/config.ini"
start csv
wait_until_serving
expect_banner csv "$csv"
aviation_line csv "csv | APT 1 / AFLD 1 / NAVAID 0 | $csv"
fetch /db_status 200
case "$body" in '{"ok": true, "source": "csv", '*'"airports": 1, "airfields": 1, '*) ;;
  *) fail "csv status: $body" ;; esac
fetch "/airports?min_lat=50&max_lat=51" 200
case "$body" in *'"frequencies": [{"type": "TWR", "frequency_mhz": "119.9", "name": "Tower"}]'*) ;;
  *) fail "csv airports: $body" ;; esac
shutdown_run csv

odd="$work/odd?#db"
mkdir -p "$odd"
cp "$db/Ombrix.db" "$odd/"
sed -i "s|^database_dir = .*|database_dir = $odd|" "$root/config.ini"
start odd
wait_until_serving
aviation_line odd "sqlite | APT 5 / AFLD 1 / NAVAID 3 | $odd"
shutdown_run odd
echo "ok"
