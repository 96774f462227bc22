#!/usr/bin/env bash
# Files from outside that are no files of their kind, from outside: Vistaro
# in browser mode with a FIFO named like today's X-Plane plan, plans and
# landmark files far above their limits and a config.ini above its own. Each
# request answers with the reason, the page and the status keep answering,
# and the oversized config.ini is neither used nor rewritten.
set -u
source "$(dirname "$0")/lib.bash"
export VISTARO_DESKTOP=0
unset LOCALAPPDATA APPDATA WINEPREFIX

# fetch_quickly TARGET: like fetch with status 200, but a request that hangs
# fails the run instead of the test's timeout.
fetch_quickly() {
  local code
  code=$(curl -s -m 10 -o "$work/reply.body" -w '%{http_code}' "$url$1")
  body=$(cat "$work/reply.body")
  [ "$code" = 200 ] || fail "$1 answered $code: $body"
}
# Waits for the requests started in the background (not for Vistaro).
wait_requests() {
  local p
  for p in "${requests[@]}"; do wait "$p"; done
  requests=()
}
requests=()
page_still_answers() {
  [ "$(status_of -m 10 "$url/")" = 200 ] || fail "the page stopped answering ($1)"
  [ "$(status_of -m 10 "$url/db_status")" = 200 ] || fail "/db_status stopped answering ($1)"
}

# A valid config.ini, padded with a comment to 500 MB (sparse: the size
# alone must refuse it).
mkdir -p "$root"
printf '[server]\nport = 9999\n#' > "$root/config.ini"
truncate -s 500M "$root/config.ini"
before=$(stat -c '%s %Y %i' "$root/config.ini")

xp="$HOME/X-Plane 12/Output/FMS plans"
mkdir -p "$xp"
mkfifo "$xp/plan.fms"

start outside
wait_until_serving  # on 8765: the port of the ignored config.ini was not taken
grep -qxF "Cannot use $root/config.ini: larger than the limit of 1 MiB (524288000 bytes); \
running on the defaults, the file is left unchanged" "$work/outside.out" \
  || fail "no line refusing the oversized config.ini"

# 1. The FIFO is no candidate: the request answers, many times over (each
#    used to block in open() for ever, until nothing answered).
for _ in $(seq 80); do
  curl -s -m 10 -o /dev/null "$url/flightplan_debug?sim=XP12" &
  requests+=($!)
done
wait_requests
fetch_quickly "/flightplan_debug?sim=XP12"
case "$body" in
  '{"ok": false, "error": "no current flightplan found", "simulator": "XP12", '*) ;;
  *) fail "FIFO plan: $body" ;;
esac
page_still_answers "FIFO plan"

# 2. Plans above 4 MiB are refused with the reason, eight at once.
truncate -s 100M "$xp/huge.fms"
p3d="$HOME/Documents/Prepar3D v5 Files"
mkdir -p "$p3d"
truncate -s 100M "$p3d/huge.pln"
for sim in XP12 P3Dv5 XP12 P3Dv5 XP12 P3Dv5 XP12 P3Dv5; do
  curl -s -m 10 -o /dev/null "$url/flightplan_debug?sim=$sim" &
  requests+=($!)
done
wait_requests
fetch_quickly "/flightplan_debug?sim=XP12"
expect_body "huge .fms" "{\"ok\": false, \"simulator\": \"XP12\", \"source\": \"$xp/huge.fms\", \
\"waypoints\": [], \"distance_nm\": 0.0, \"start\": \"\", \"destination\": \"\", \
\"error\": \"cannot read $xp/huge.fms: larger than the limit of 4 MiB (104857600 bytes)\"}"
grep -qxF "[FLTPLAN] parse_error=cannot read $xp/huge.fms: larger than the limit of 4 MiB (104857600 bytes)" \
  "$work/outside.out" || fail "no parse_error line for the huge plan"
fetch_quickly "/flightplan_debug?sim=P3Dv5"
case "$body" in
  *"\"error\": \"cannot read $p3d/huge.pln: larger than the limit of 4 MiB (104857600 bytes)\"}") ;;
  *) fail "huge .pln: $body" ;;
esac
page_still_answers "huge plans"

# 3. Landmark files: one above 16 MiB, one a FIFO; both named in "errors".
kml="$root/cache/Landmarks"
[ -f "$kml/Kestova_v1.2.kml" ] || fail "the packaged KML files were not seeded"
truncate -s 100M "$kml/Kestova_v1.2.kml"
rm "$kml/Ombrix_Destinations.kml"
mkfifo "$kml/Ombrix_Destinations.kml"
for _ in $(seq 8); do
  curl -s -m 10 -o /dev/null "$url/landmarks" &
  requests+=($!)
done
wait_requests
fetch_quickly /landmarks
case "$body" in
  *'"landmarks": [], "counts": {}, "errors": ["Kestova_v1.2.kml: larger than the limit of 16 MiB (104857600 bytes)", "Ombrix_Destinations.kml: not a regular file"]}') ;;
  *) fail "/landmarks: $body" ;;
esac
fetch_quickly "/search?q=bridge"
page_still_answers "huge and FIFO landmark files"

stop_with_ctrl_c outside
[ "$(stat -c '%s %Y %i' "$root/config.ini")" = "$before" ] || fail "the oversized config.ini was changed"
echo "ok"
