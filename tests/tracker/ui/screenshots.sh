#!/usr/bin/env bash
# Screenshots of Sentaro's window to look at:
#  - offscreen/*.png: the window drawn in fixed states (idle, recording,
#    paused, hover, no assets) by sentaro_window_snapshot;
#  - xvfb_idle.png: the real program on an X server;
#  - xvfb_recording.png: the same while FEED_COMMAND (for example an
#    xplane-feed run replaying a flight) sends it data, when that is set.
# usage: screenshots.sh <build folder> [out folder]
set -euo pipefail
build=$(readlink -f "$1")
out=$(readlink -f "${2:-$build/screenshots}")
mkdir -p "$out"

QT_QPA_PLATFORM=offscreen "$build/tests/tracker/ui/sentaro_window_snapshot" "$out/offscreen"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
mkdir -p "$root"
printf '[FlightTracker]\nwindow_x = 40\nwindow_y = 30\nshow_startup_tips = 0\n' > "$root/config.ini"

xvfb-run -a -s "-screen 0 900x800x24" bash -c '
  set -u
  sentaro=$1 out=$2
  QT_QPA_PLATFORM=xcb "$sentaro" > "$out/sentaro_console.txt" 2>&1 &
  pid=$!
  sleep 2
  import -window root "$out/xvfb_idle.png"
  if [ -n "${FEED_COMMAND:-}" ]; then
    bash -c "$FEED_COMMAND" > "$out/feed_console.txt" 2>&1 &
    feed=$!
    sleep "${FEED_SECONDS:-8}"
    import -window root "$out/xvfb_recording.png"
    kill $feed 2>/dev/null || true
  fi
  printf QUIT > /dev/tcp/127.0.0.1/49057
  wait $pid
' _ "$build/tracker/ui/sentaro" "$out"
ls "$out" "$out/offscreen"
