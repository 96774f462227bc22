#!/usr/bin/env bash
# A Prepar3D flight end to end: a process named like Prepar3D v5 makes it the
# current simulator, the connector stand-in beside the program plays a flight,
# and the live feed and a track file show it.
set -u
SENTARO="$1"
BUILD="$2"
SRC="$(cd "$(dirname "$0")/../../.." && pwd)"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen
export OMBRIX_PROGRAM_DATA="$work/programdata"
mkdir -p "$HOME" "$work/app"

port_open() { (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; }
for p in 49056 49057; do port_open $p && fail "port $p is already taken by another program"; done

# The program folder holds the program and the connector library.
cp "$SENTARO" "$work/app/sentaro"
cp "$BUILD/tools/fake-p3d-connector/p3d_native_connector.dll" "$work/app/"
mkdir -p "$work/sims/Prepar3D v5"
cp /bin/sleep "$work/sims/Prepar3D v5/Prepar3D.exe"
"$work/sims/Prepar3D v5/Prepar3D.exe" 300 &
pids+=($!)

export OMBRIX_FAKE_P3D_SCRIPT="$SRC/tools/xplane-feed/flights/pattern.json" OMBRIX_FAKE_P3D_SPEED=20
"$work/app/sentaro" > "$work/out.txt" 2>&1 &
sentaro=$!
pids+=($sentaro)

field() { curl -s "127.0.0.1:49056$1" | python3 -c "import json,sys; d=json.load(sys.stdin); print(d$2)"; }
ok=""
for _ in $(seq 100); do
  if [ "$(field /position '["simulator"], d["live_position"]' 2>/dev/null)" = "P3Dv5 True" ]; then ok=1; break; fi
  sleep 0.2
done
[ -n "$ok" ] || fail "no live Prepar3D position: $(field /position '["simulator"], d["live_position"]' 2>&1); console: $(cat "$work/out.txt")"
grep -q '^\[P3D\] ' "$work/out.txt" || fail "no [P3D] console line"

# Let the flight take off, then quit: the recording is finalised.
for _ in $(seq 150); do
  [ "$(field /position '["recording_active"]' 2>/dev/null)" = "True" ] && break
  sleep 0.2
done
[ "$(field /position '["recording_active"]')" = "True" ] || fail "no recording started"
printf QUIT > /dev/tcp/127.0.0.1/49057
wait $sentaro || fail "exit code after QUIT"
track=$(ls "$HOME"/Documents/Ombrix/Ombrix_Nimbulon/flights/*.ombrixflight.jsonl | head -1)
[ -f "$track" ] || fail "no track file"
python3 - "$track" <<'PY' || fail "track file"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert lines[0]["record_type"] == "header" and lines[0]["simulator"] == "P3Dv5", lines[0]
assert lines[-1]["record_type"] == "footer", lines[-1]
assert any(l["record_type"] == "sample" for l in lines)
PY
echo ok
