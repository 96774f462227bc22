#!/usr/bin/env bash
# The suite as `cmake --install` lays it out, started from the prefix with an
# empty program-data root: the programs are stripped, the world aviation
# database lies beside them, Vistaro serves its airports, Sentaro names the
# airports of a replayed flight from Egelsbach to Frankfurt, ledaro-cli
# imports it, and Ledaro's distances for a simulator logbook come from the
# same database.
# usage: installed_suite.sh <source folder> <build folder>
set -u
SRC=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
export LSAN_OPTIONS="suppressions=$SRC/tests/system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }; done
  exit 1
}

prefix="$work/opt"
cmake --install "$BUILD" --prefix "$prefix" > "$work/install.out" 2>&1 || fail "cmake --install failed"
programs="$prefix/lib/nimbulon"
installed_db="$programs/Database/Ombrix.db"
[ -f "$installed_db" ] || fail "no $installed_db"
for p in sentaro vistaro ledaro ledaro-cli xplane-feed aviation-db-build; do
  [ -x "$prefix/bin/$p" ] || fail "no $prefix/bin/$p"
  readelf -S "$programs/$p" | grep -q '\.debug_info' && fail "$p is not stripped"
done

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export OMBRIX_PROGRAM_DATA="$work/programdata" OMBRIX_PROGRAM_FILES="$work/programfiles"
export QT_QPA_PLATFORM=offscreen VISTARO_DESKTOP=0
unset DISPLAY WAYLAND_DISPLAY VISTARO_DATA
mkdir -p "$HOME"
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
for p in 49056 49057 8765; do
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && fail "port $p is already in use"
done

env --default-signal=INT "$prefix/bin/sentaro" > "$work/sentaro.out" 2>&1 &
pids+=($!)
env --default-signal=INT "$prefix/bin/vistaro" > "$work/vistaro.out" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
  curl -s -o /dev/null http://127.0.0.1:8765/status && curl -s -o /dev/null http://127.0.0.1:49056/ \
    && break
  sleep 0.1
done

curl -s http://127.0.0.1:8765/db_status > "$work/db_status.json" || fail "no /db_status"
python3 - "$work/db_status.json" "$installed_db" <<'PY' || fail "db_status: $(cat "$work/db_status.json")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["source"] == "sqlite" and d["sqlite_path"] == sys.argv[2], d
assert d["airports"] > 5000 and d["navaids"] > 5000 and d["table_errors"] == [], d
PY

"$prefix/bin/xplane-feed" --speed 25 "$prefix/share/nimbulon/xplane-feed/flights/edfe_eddf.json" \
  > "$work/feed.out" 2>&1 || fail "the feed failed"
summary=
for _ in $(seq 100); do
  track=$(ls "$root"/flights/*.ombrixflight.jsonl 2>/dev/null | head -n 1)
  [ -n "$track" ] && summary=$(sed -n 2p "$track")
  case "$summary" in *'"final":true'*) break ;; esac
  sleep 0.1
done
case "$summary" in *'"final":true'*'"start":"EDFE"'*'"destination":"EDDF"'*) ;;
  *) fail "summary: $summary" ;; esac

out=$("$prefix/bin/ledaro-cli" import 2>&1) || fail "ledaro-cli import: $out"
[ "$out" = "Imported 1 tracked flights (1 track files checked)." ] || fail "import said: $out"
"$prefix/bin/ledaro-cli" list | grep -q $'\tEDFE\tEDDF\t' || fail "list: $("$prefix/bin/ledaro-cli" list)"

# A simulator logbook brings no distance: Ledaro takes it from the installed
# database, as the program-data root has none.
printf 'I\n1100 Version\n2 260103 EDFE EDDF 1 0.1 0.0 0.0 0.1 D-EOMX Cessna_172SP\n99\n' \
  > "$work/X-Plane Pilot.txt"
out=$("$prefix/bin/ledaro-cli" import-logbook "$work/X-Plane Pilot.txt" --sim "X-Plane 12" 2>&1) \
  || fail "import-logbook: $out"
python3 - "$root/logs" <<'PY' || fail "logbook entry: $(cat "$root"/logs/*.ombrixlog.json)"
import glob, json, sys
entries = [json.load(open(p)) for p in glob.glob(sys.argv[1] + "/*.ombrixlog.json")]
sim = [e for e in entries if e.get("sim") == "X-Plane 12"]
assert len(sim) == 1 and isinstance(sim[0]["distance_nm"], float), sim
assert 5.0 < sim[0]["distance_nm"] < 6.5, sim[0]["distance_nm"]
PY

(printf QUIT > /dev/tcp/127.0.0.1/49057) 2>/dev/null
kill -INT "${pids[1]}"
for p in "${pids[@]}"; do
  for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
done
wait
echo "ok"
