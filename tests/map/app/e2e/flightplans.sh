#!/usr/bin/env bash
# Today's flight plan and the flight rating from outside: Vistaro in browser
# mode with X-Plane, Microsoft Flight Simulator 2024 (in a Proton prefix)
# and Prepar3D folders under a temporary home; plans saved today and
# yesterday at 23:59.
set -u
source "$(dirname "$0")/lib.bash"
fixtures="$(cd "$(dirname "$0")/../../flightplans/fixtures" && pwd)"
export VISTARO_DESKTOP=0
unset LOCALAPPDATA APPDATA WINEPREFIX

expect_line() { grep -qxF -- "$2" "$work/$1.out" || fail "no console line '$2'"; }

xp="$HOME/X-Plane 12/Output/FMS plans"
mkdir -p "$xp/Older"
cp "$fixtures/KSEA_KPDX.fms" "$xp/KSEA_KPDX.fms"
touch -d "today 00:05" "$xp/KSEA_KPDX.fms"
cp "$fixtures/KSEA_KPDX.fms" "$xp/Older/EDDF_EDDM.fms"
touch -d "yesterday 23:59" "$xp/Older/EDDF_EDDM.fms"
printf 'I\n1100 Version\n' > "$xp/Older/EMPTY.fms"
touch -d "today 00:01" "$xp/Older/EMPTY.fms"

local_state="$HOME/.local/share/Steam/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser"
local_state="$local_state/AppData/Local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalState"
mkdir -p "$local_state/MISSIONS/Custom/CustomFlight"
cp "$fixtures/KSEA_KPDX.flt" "$local_state/MISSIONS/Custom/CustomFlight/CUSTOMFLIGHT.FLT"
cp "$fixtures/KSEA_KPDX.pln" "$local_state/MISSIONS/Custom/CustomFlight/CUSTOMFLIGHT.PLN"

start plans
wait_until_serving

fetch /flight_rating 200
expect_body /flight_rating '{"ok": true, "rating": 0, "edited": false, "path": null}'

fetch "/flightplan_debug?simulator=XP12&sim=MSFS2024" 200
case "$body" in
  "{\"ok\": true, \"simulator\": \"XP12\", \"source\": \"$xp/KSEA_KPDX.fms\", \"waypoints\": [\
{\"name\": \"KSEA\", \"lat\": 47.449889, \"lon\": -122.311778}, \
{\"name\": \"SEA\", \"lat\": 47.435278, \"lon\": -122.309722}, \
{\"name\": \"BTG\", \"lat\": 45.746, \"lon\": -122.591}, \
{\"name\": \"--------\", \"lat\": 45.6, \"lon\": -122.7}, \
{\"name\": \"KPDX\", \"lat\": 45.588722, \"lon\": -122.5975}], \"distance_nm\": 117.214035"*", \
\"start\": \"KSEA\", \"destination\": \"KPDX\", \"error\": null}") ;;
  *) fail "XP12 plan: $body" ;;
esac
expect_line plans "[FLTPLAN] simulator=XP12"
expect_line plans "[FLTPLAN] source=$xp/KSEA_KPDX.fms"
expect_line plans "[FLTPLAN] waypoints=5 start=KSEA dest=KPDX distance_nm=117.2"

fetch "/flightplan_debug?sim=MSFS2024" 200
case "$body" in
  "{\"ok\": true, \"simulator\": \"MSFS2024\", \"source\": \"$local_state/MISSIONS/Custom/CustomFlight/CUSTOMFLIGHT.FLT\", \
\"waypoints\": [{\"name\": \"WP\", \"lat\": 47.4498888"*"\"start\": \"WP\", \"destination\": \"WP\", \"error\": null}") ;;
  *) fail "MSFS2024 plan: $body" ;;
esac

fetch "/flightplan_debug?simulator=FSX" 200
expect_body FSX '{"ok": false, "error": "unsupported simulator FSX", "waypoints": []}'
fetch "/flightplan_debug" 200
expect_body none '{"ok": false, "error": "no simulator", "waypoints": []}'

docs="$HOME/Documents"
fetch "/flightplan_debug?simulator=P3Dv5" 200
expect_body P3Dv5 "{\"ok\": false, \"error\": \"no current flightplan found\", \"simulator\": \"P3Dv5\", \
\"searched\": [\"$docs/Prepar3D v6 Files\", \"$docs/Prepar3D v5 Files\", \"$docs/Prepar3D v4 Files\", \
\"$docs/Prepar3D Files\"], \"waypoints\": []}"
expect_line plans "[FLTPLAN] simulator=P3Dv5 no current flightplan found"

# Yesterday's plan alone is no plan of today.
rm "$xp/KSEA_KPDX.fms" "$xp/Older/EMPTY.fms"
fetch "/flightplan_debug?sim=xp11" 200
case "$body" in
  # Folders of X-Plane processes running on this machine may come first.
  "{\"ok\": false, \"error\": \"no current flightplan found\", \"simulator\": \"xp11\", \"searched\": ["*\
"\"$HOME/X-Plane 12/Output/FMS plans\", \"$HOME/X-Plane 11/Output/FMS plans\""*) ;;
  *) fail "xp11 without a plan today: $body" ;;
esac

stop_with_ctrl_c plans
echo "ok"
