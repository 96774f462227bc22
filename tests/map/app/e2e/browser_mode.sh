#!/usr/bin/env bash
# Browser mode chosen by VISTARO_DESKTOP=0 on a fresh user: the start-up
# output, the folders and files it leaves, the map server from outside, a
# second start, and Ctrl+C.
set -u
source "$(dirname "$0")/lib.bash"

dbdir="$OMBRIX_PROGRAM_FILES/Ombrix/Ombrix_Nimbulon/Database"
mkdir -p "$dbdir/old_tiles"
echo "database" > "$dbdir/Ombrix.db"
echo "junk" > "$dbdir/airports.csv"
echo "junk" > "$dbdir/old_tiles/t.png"

export VISTARO_DESKTOP=0
start first
wait_until_serving

# The database found is the one packaged beside the program.
expect_banner first "$(dirname "$VISTARO")/Database"
grep -qx 'Press CTRL+C to stop.' "$work/first.out" || fail "no 'Press CTRL+C to stop.' line"
grep -q 'Native WebView2' "$work/first.out" && fail "browser mode looked for the desktop host"

for d in flights logs exports cache cache/tile_cache cache/Landmarks backups; do
  [ -d "$root/$d" ] || fail "missing folder $d"
done
for s in preferences_map preferences_icons preferences_aircraft preferences_flight \
         preferences_flightplan general; do
  grep -qx "\[$s\]" "$root/config.ini" || fail "config.ini has no [$s]"
done
grep -qx 'config_version = 1' "$root/config.ini" || fail "no config_version stamp"
grep -qx 'app_version = 1.0.3.82' "$root/config.ini" || fail "no app_version stamp"
grep -qx 'port = 8765' "$root/config.ini" || fail "the packaged default was not copied"
for k in Kestova_v1.2.kml Ombrix_Destinations.kml; do
  [ -f "$root/cache/Landmarks/$k" ] || fail "$k not copied"
done
[ "$(cat "$dbdir/Ombrix.db")" = database ] || fail "Ombrix.db was not kept"
[ -e "$dbdir/airports.csv" ] && fail "junk file left in the runtime database folder"
[ -e "$dbdir/old_tiles" ] && fail "junk folder left in the runtime database folder"

traffic=$(curl -s -D "$work/traffic.head" "$url/traffic")
grep -qi '^content-type: application/json; charset=utf-8' "$work/traffic.head" \
  || fail "traffic is not JSON: $(cat "$work/traffic.head")"
case "$traffic" in
  '{"ok": false, "traffic": [], "count": 0, "source": "traffic_isolated", '*) ;;
  *) fail "unexpected traffic reply: $traffic" ;;
esac
wait_for_browser

# A second copy gives way at once, silently, and touches nothing.
cp "$root/config.ini" "$work/config.before"
timeout 5 "$VISTARO" > "$work/second.out" 2> "$work/second.err"; rc=$?
[ $rc -eq 0 ] || fail "second start exit status $rc"
[ -s "$work/second.out" ] || [ -s "$work/second.err" ] && fail "second start printed something"
cmp -s "$root/config.ini" "$work/config.before" || fail "second start changed config.ini"

# Nothing outside the resource folder, whatever the spelling.
for target in "/assets/../config.ini" "/assets/..\\config.ini" "/assets/%2e%2e/config.ini" \
              "/assets/%2E%2E%2Fconfig.ini" "/assets/..%2fconfig.ini" "/assets/%00/../config.ini" \
              "/assets/config.ini%00.png" "/%2e%2e/config.ini" "/assets/../../config.ini"; do
  code=$(curl -s -o "$work/static.body" -w '%{http_code}' --path-as-is "$url$target")
  case "$code" in 403|404) ;; *) fail "$target answered $code" ;; esac
  [ -s "$work/static.body" ] && fail "$target sent a body"
done
[ "$(status_of "$url/assets/../config.ini")" = 403 ] || fail "'..' segment is not refused with 403"

# Bodies over 1 MiB and unreadable lengths are refused before anything is read.
head -c 1100000 /dev/zero > "$work/big.body"
code=$(status_of -X POST --data-binary @"$work/big.body" "$url/client_event")
[ "$code" = 413 ] || fail "a 1.1 MB body answered $code"
exec 3<>/dev/tcp/127.0.0.1/8765
printf 'POST /client_event HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Length: -1\r\n\r\n' >&3
reply=$(timeout 3 head -n 1 <&3)
exec 3>&-
case "$reply" in "HTTP/1.0 400"*) ;; *) fail "negative Content-Length answered '$reply'" ;; esac

# A page of another site cannot drive the server.
code=$(status_of -X POST -H 'Origin: http://evil.example' -d '{}' "$url/shutdown")
[ "$code" = 403 ] || fail "a cross-site POST answered $code"
code=$(status_of -H 'Host: evil.example:8765' "$url/traffic")
[ "$code" = 403 ] || fail "a foreign Host answered $code"

stop_with_ctrl_c first

# The next start finds everything in place and cleans the database folder again.
echo "junk" > "$dbdir/stale.tmp"
start again
wait_until_serving
[ -e "$dbdir/stale.tmp" ] && fail "second run left junk in the runtime database folder"
[ "$(cat "$dbdir/Ombrix.db")" = database ] || fail "Ombrix.db changed"
stop_with_ctrl_c again
echo "ok"
