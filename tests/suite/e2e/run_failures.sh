#!/usr/bin/env bash
# scripts/run when something goes wrong: a speed or a flight script the feed
# refuses is refused before anything starts, a feed or a program that fails
# ends the run with its own words and a non-zero status, and no run that
# failed says its flight was recorded. Programs that fail are small stand-ins
# beside the real ones of the build.
# usage: run_failures.sh <source folder> <build folder>
set -u
SRC=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
export LSAN_OPTIONS="suppressions=$SRC/tests/system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out" ] && { echo "--- output"; cat "$work/out"; }; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export OMBRIX_PROGRAM_DATA="$work/programdata" OMBRIX_PROGRAM_FILES="$work/programfiles"
unset DISPLAY WAYLAND_DISPLAY VISTARO_DESKTOP VISTARO_DATA NIMBULON_NO_FEED NIMBULON_PREFIX
mkdir -p "$HOME"

# A flight script cut off in the middle.
head -c 300 "$SRC/tools/xplane-feed/flights/pattern.json" > "$work/broken.json"

# A build folder of the real programs, but PROGRAM replaced by a stand-in
# that says MESSAGE and ends with status 3 (the feed's stand-in passes its
# --check first).
stand_in() {
  local dir="$work/build-$1" name
  rm -rf "$dir"
  for name in tracker/ui/sentaro map/app/vistaro tools/xplane-feed/xplane-feed logbook/ui/ledaro; do
    mkdir -p "$dir/$(dirname "$name")"
    ln -s "$BUILD/$name" "$dir/$name"
  done
  rm "$dir/$2"
  printf '#!/bin/sh\nfor a; do [ "$a" = --check ] && exit 0; done\nsleep 1\necho "%s" >&2\nexit 3\n' \
    "$3" > "$dir/$2"
  chmod +x "$dir/$2"
  echo "$dir"
}

# case NAME STATUS MESSAGE ARGS...: scripts/run with ARGS ends with STATUS,
# says MESSAGE (a fixed text) on standard error, and says no flight was
# recorded; no program of the run is left answering.
check_case() {
  local name=$1 want=$2 message=$3 rc
  shift 3
  timeout 120 bash "$SRC/scripts/run" "$@" > "$work/out" 2> "$work/err"
  rc=$?
  cat "$work/err" >> "$work/out"
  [ "$rc" = "$want" ] || fail "$name: status $rc, not $want"
  grep -qF -- "$message" "$work/err" || fail "$name: no '$message' on standard error"
  grep -q 'recorded' "$work/out" && fail "$name: says the flight was recorded"
  for p in 49056 49057 8765; do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && fail "$name: port $p still answers"
  done
  echo "ok: $name"
}

check_case "speed 0" 2 "xplane-feed: bad --speed: 0" --build "$BUILD" --speed 0
check_case "speed that is no number" 2 "xplane-feed: bad --speed: fast" --build "$BUILD" --speed fast
check_case "broken flight script" 2 "xplane-feed: $work/broken.json: " \
  --build "$BUILD" --flight "$work/broken.json"
grep -q 'Starting' "$work/out" && fail "a refused flight started programs"
check_case "feed failing while it plays" 1 "xplane-feed: cannot reach 127.0.0.1:49055" \
  --build "$(stand_in feed tools/xplane-feed/xplane-feed 'xplane-feed: cannot reach 127.0.0.1:49055')"
grep -q 'run: xplane-feed ended with status 3' "$work/err" || fail "feed: no status line"
# The run played a copy of its own feed and took it away: a run of another
# build, playing from the same demo folder, never starts this one.
grep -lF 'cannot reach 127.0.0.1:49055' "$SRC/build/demo/X-Plane 12"/xplane-feed* 2>/dev/null \
  && fail "feed: the stand-in's copy is left where other runs play from"
check_case "Sentaro failing at start" 1 "sentaro: no display and no offscreen platform" \
  --build "$(stand_in sentaro tracker/ui/sentaro 'sentaro: no display and no offscreen platform')"
grep -q 'run: Sentaro ended with status 3' "$work/err" || fail "Sentaro: no status line"
echo "ok"
