#!/usr/bin/env bash
# The three programs started from outside on user folders they cannot use:
# the user root, its flights, logs, cache and tile cache folders, Vistaro's
# VISTARO_DATA folder and config.ini, each in turn a file, a symbolic link
# loop, unreadable (mode 000, for a process without the right to pass over
# file permissions) or on a read-only file system. Each program must start
# (Sentaro's feed and Vistaro's /db_status and map page answer, Ledaro's
# window is still up after a few seconds), say what is wrong in exactly one
# line naming the path, and change nothing below Documents (the
# single-instance locks in ~/.local are no user data). Sentaro records a
# short flight into an unusable flights folder: the failure is said once.
set -u
BUILD="$1"
SENTARO="$BUILD/tracker/ui/sentaro"
VISTARO="$BUILD/map/app/vistaro"
LEDARO="$BUILD/logbook/ui/ledaro"
CLI="$BUILD/tools/ledaro-cli/ledaro-cli"
FEED="$BUILD/tools/xplane-feed/xplane-feed"
FLIGHTS_SRC="$(cd "$(dirname "$0")/../../../tools/xplane-feed/flights" && pwd)"
for p in "$SENTARO" "$VISTARO" "$LEDARO" "$CLI" "$FEED"; do
  [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail_case() {
  echo "FAIL: $case: $*"
  echo "--- console"; cat "$work/console.txt"
  failures=$((failures + 1))
}

export QT_QPA_PLATFORM=offscreen VISTARO_DESKTOP=0
export OMBRIX_PROGRAM_DATA="$work/programdata" OMBRIX_PROGRAM_FILES="$work/programs"
unset DISPLAY WAYLAND_DISPLAY VISTARO_DATA
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

for port in 8765 49056 49057; do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && { echo "FAIL: port $port is taken"; exit 1; }
done

# The first minute of the sample flight: engine running, taxi, take-off roll.
python3 - "$FLIGHTS_SRC/pattern.json" "$work/short.json" <<'PY'
import json, sys
script = json.load(open(sys.argv[1]))
script["keyframes"] = script["keyframes"][:3]
json.dump(script, open(sys.argv[2], "w"))
PY

# Without the right to pass over file permissions, root reads mode 000 as
# anyone else would (inside a user namespace no other user can be taken).
unprivileged=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv > /dev/null; then
    unprivileged=(setpriv --bounding-set=-dac_override,-dac_read_search --)
  else
    unprivileged=(none)
  fi
fi

# A user who has flown once and used Ledaro: every folder there, a track
# file, its logbook entry and a config.ini of Vistaro's.
fresh_home() {
  chmod -R u+rwx "$work/home" "$work/vdata" 2>/dev/null
  rm -rf "$work/home" "$work/vdata"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
  mkdir -p "$root"/{flights,logs,exports,cache/tile_cache,backups} "$work/vdata"
  cp "$(dirname "$0")/../../logbook/fixtures/tracks/flight_20260626_115802.ombrixflight.jsonl" \
    "$root/flights/"
  printf '[server]\nport = 8765\n' > "$root/config.ini"
  "$CLI" import > /dev/null || { echo "FAIL: cannot prepare the logbook"; exit 1; }
}

# apply KIND PATH: the fault on disk; the read-only case is made at start.
apply() {
  case "$1" in
    file) rm -rf "$2"; echo "not a folder" > "$2" ;;
    loop) rm -rf "$2"; ln -s "$(basename "$2")" "$2" ;;
    unreadable) chmod 000 "$2" ;;
    readonly) ;;
  esac
}

# With only config.ini at fault, the folders take the programs' ordinary
# work; the file is what must stay as it is.
snapshot() {
  if [ "$target" = config.ini ]; then
    find "$root" -maxdepth 1 -name 'config.ini*' -printf '%p %s %T@ %m\n' | sort
  else
    find "$HOME/Documents" "$work/vdata" -printf '%p %s %T@ %m\n' 2>/dev/null | sort
  fi
}

# launch KIND PROGRAM...: in the background, the read-only case in a mount
# namespace of its own where the Ombrix folder is mounted read-only.
launch() {
  local kind="$1"
  shift
  case "$kind" in
    unreadable) "${unprivileged[@]}" "$@" > "$work/console.txt" 2>&1 & ;;
    readonly)
      unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' \
        "$HOME/Documents/Ombrix" "$@" > "$work/console.txt" 2>&1 & ;;
    *) "$@" > "$work/console.txt" 2>&1 & ;;
  esac
  pid=$!
}

answers() { [ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' "$1")" = 200 ]; }

# wait_started PROGRAM: true once it answers (Ledaro: still up after 3 s).
wait_started() {
  local i
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    case "$1" in
      sentaro) answers http://127.0.0.1:49056/status && return 0 ;;
      vistaro) answers http://127.0.0.1:8765/db_status && answers http://127.0.0.1:8765/ && return 0 ;;
      ledaro) [ "$i" -ge 30 ] && return 0 ;;
    esac
    sleep 0.1
  done
  return 1
}

stop() {
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}

# run_case PROGRAM KIND TARGET: TARGET is a path below the user root ("."
# for the root itself), "VISTARO_DATA" or "config.ini".
run_case() {
  local program="$1" kind="$2" path
  target="$3"
  case="$program, $target $kind"
  if [ "$kind" = unreadable ] && [ "${unprivileged[0]:-}" = none ]; then
    echo "skipped: $case (no setpriv)"
    return
  fi
  fresh_home
  case "$target" in
    .) path="$root" ;;
    VISTARO_DATA) path="$work/vdata" ;;
    *) path="$root/$target" ;;
  esac
  [ "$kind" = readonly ] && path="$root"
  apply "$kind" "$path"
  local before
  before=$(snapshot)
  local env=()
  [ "$target" = VISTARO_DATA ] && env=(env "VISTARO_DATA=$work/vdata")
  case "$program" in
    sentaro) launch "$kind" "${env[@]}" "$SENTARO" ;;
    vistaro) launch "$kind" "${env[@]}" "$VISTARO" ;;
    ledaro) launch "$kind" "${env[@]}" "$LEDARO" ;;
  esac
  if ! wait_started "$program"; then
    fail_case "did not start"
    stop
    return
  fi
  if [ "$program" = ledaro ]; then
    # The command-line list shows what can be read, with the same one line.
    local list
    list=$(case "$kind" in
      unreadable) "${unprivileged[@]}" "$CLI" list 2>> "$work/console.txt" ;;
      readonly) unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' \
        "$HOME/Documents/Ombrix" "$CLI" list 2>> "$work/console.txt" ;;
      *) "$CLI" list 2>> "$work/console.txt" ;;
    esac)
    local expected=0
    { [ "$kind" = readonly ] || [ "$target" = flights ] || [ "$target" = cache ]; } && expected=1
    [ "$target" = config.ini ] && expected=1
    [ "$(printf '%s' "$list" | grep -c EDDF)" = "$expected" ] || fail_case "list: $list"
  fi
  if [ "$program" = sentaro ] && [ "$target" = flights ]; then
    "$FEED" --speed 20 "$work/short.json" > /dev/null || fail_case "the feed failed"
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail_case "ended while recording"
  fi
  stop
  # One line says what is wrong (a second one may say the recording failed);
  # ledaro-cli says it once more on its own.
  local said lines
  said=$(grep -ci 'cannot use' "$work/console.txt")
  lines=1
  [ "$program" = ledaro ] && [ "$target" != config.ini ] && lines=2
  [ "$said" = "$lines" ] || fail_case "$said lines say what is wrong, not $lines"
  grep -i 'cannot use' "$work/console.txt" | grep -qvF "$path" && fail_case "a line does not name $path"
  if [ "$program" = sentaro ] && [ "$target" = flights ]; then
    [ "$(grep -c 'Could not' "$work/console.txt")" = 1 ] || fail_case "the failed recording is not said once"
  fi
  [ "$(snapshot)" = "$before" ] || fail_case "changed: $(diff <(echo "$before") <(snapshot) | head -20)"
}

for kind in file loop unreadable readonly; do
  targets=(. flights logs)
  # The whole Ombrix folder; the flights folder names the recording case.
  [ "$kind" = readonly ] && targets=(flights)
  for program in sentaro vistaro ledaro; do
    for target in "${targets[@]}"; do
      run_case "$program" "$kind" "$target"
    done
  done
  [ "$kind" = readonly ] && continue
  for target in cache cache/tile_cache VISTARO_DATA; do
    run_case vistaro "$kind" "$target"
  done
done
# config.ini that cannot be read: the line that already names it, no other.
for program in sentaro vistaro ledaro; do
  run_case "$program" unreadable config.ini
done

[ "$failures" = 0 ] || { echo "$failures cases failed"; exit 1; }
echo "ok"
