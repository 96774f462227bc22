#!/usr/bin/env bash
# Today's plan where Linux pilots have their simulators, from outside: an
# X-Plane 12 started from a terminal as ./X-Plane-x86_64 in its own folder
# outside the home folder's X-Plane paths (a copy of sleep named so), and
# MSFS 2024 in a second Steam library with its Proton prefix there.
set -u
source "$(dirname "$0")/lib.bash"
fixtures="$(cd "$(dirname "$0")/../../flightplans/fixtures" && pwd)"
export VISTARO_DESKTOP=0
unset LOCALAPPDATA APPDATA WINEPREFIX

xp="$work/disk/Sims/X-Plane 12"
mkdir -p "$xp/Output/FMS plans"
cp /bin/sleep "$xp/X-Plane-x86_64"
cp "$fixtures/KSEA_KPDX.fms" "$xp/Output/FMS plans/KSEA_KPDX.fms"
(cd "$xp" && exec ./X-Plane-x86_64 300) &
pids+=("$!")

steam="$HOME/.local/share/Steam"
library="$work/disk2/SteamLibrary"
mkdir -p "$steam/steamapps" "$HOME/.steam" "$library/steamapps"
ln -s "$steam" "$HOME/.steam/steam"
printf '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' \
  "$steam" "$library" > "$steam/steamapps/libraryfolders.vdf"
echo '"AppState" { "appid" "2537590" }' > "$library/steamapps/appmanifest_2537590.acf"
roaming="$library/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser/AppData/Roaming"
custom="$roaming/Microsoft Flight Simulator 2024/MISSIONS/Custom/CustomFlight"
mkdir -p "$custom"
cp "$fixtures/KSEA_KPDX.flt" "$custom/CUSTOMFLIGHT.FLT"

start places
wait_until_serving

fetch "/flightplan_debug?simulator=XP12" 200
case "$body" in
  "{\"ok\": true, \"simulator\": \"XP12\", \"source\": \"$xp/Output/FMS plans/KSEA_KPDX.fms\", "*\
"\"start\": \"KSEA\", \"destination\": \"KPDX\", \"error\": null}") ;;
  *) fail "XP12 plan of the running X-Plane: $body" ;;
esac

fetch "/flightplan_debug?simulator=MSFS2024" 200
case "$body" in
  "{\"ok\": true, \"simulator\": \"MSFS2024\", \"source\": \"$custom/CUSTOMFLIGHT.FLT\", "*\
"\"start\": \"WP\", \"destination\": \"WP\", \"error\": null}") ;;
  *) fail "MSFS2024 plan in the second library: $body" ;;
esac

# Nothing of today for MSFS 2020: "searched" names the prefix's places.
fetch "/flightplan_debug?simulator=FS2020" 200
case "$body" in
  *"\"error\": \"no current flightplan found\""*"\"searched\": ["*"/.wine/drive_c/users/"*) ;;
  *) fail "FS2020 without a plan: $body" ;;
esac

stop_with_ctrl_c places
echo "ok"
