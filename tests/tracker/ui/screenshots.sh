#!/usr/bin/env bash
# Screenshots of Sentaro's window to look at:
#  - offscreen/*.png: the window drawn in fixed states (idle, recording,
#    paused, hover, no assets) by sentaro_window_snapshot, and the tips and
#    settings dialogs (tips_*.png, settings_*.png) by sentaro_dialog_snapshot;
#  - xvfb_idle.png: the real program on an X server;
#  - xvfb_recording.png: the same while FEED_COMMAND (for example an
#    xplane-feed run replaying a flight) sends it data, when that is set;
#  - xvfb_tips.png: the real program with its start-up tips open;
#  - xvfb_settings.png: the real program's settings dialog, opened by a
#    click on SETTINGS (only where xdotool is installed).
# usage: screenshots.sh <build folder> [out folder]
set -euo pipefail
build=$(readlink -f "$1")
out=$(readlink -f "${2:-$build/screenshots}")
mkdir -p "$out"

QT_QPA_PLATFORM=offscreen "$build/tests/tracker/ui/sentaro_window_snapshot" "$out/offscreen"
QT_QPA_PLATFORM=offscreen "$build/tests/tracker/ui/sentaro_dialog_snapshot" "$out/offscreen"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ports are fixed and shared with every Sentaro on this machine: start
# only when they are free, and send QUIT only to the Sentaro started here.
if ss -Hltnu | grep -qE '127\.0\.0\.1:4905[567] '; then
  echo "another program listens on 49055-49057; no screenshots of the real program" >&2
  exit 1
fi
cat > "$work/quit_mine.sh" <<'END'
quit_mine() {
  if ss -Hltnp | grep ':49057 ' | grep -q "pid=$1,"; then
    printf QUIT > /dev/tcp/127.0.0.1/49057
  else
    kill "$1"
  fi
  wait "$1"
}
END
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
mkdir -p "$root"
printf '[FlightTracker]\nwindow_x = 40\nwindow_y = 30\nshow_startup_tips = 0\n' > "$root/config.ini"

xvfb-run -a -s "-screen 0 900x800x24" bash -c '
  set -u
  sentaro=$1 out=$2
  . "$3/quit_mine.sh"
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
  quit_mine $pid
' _ "$build/tracker/ui/sentaro" "$out" "$work"

# The same program with its start-up tips, then with the settings dialog.
xvfb-run -a -s "-screen 0 900x800x24" bash -c '
  set -u
  sentaro=$1 out=$2 root=$3
  . "$4/quit_mine.sh"
  printf "[FlightTracker]\nwindow_x = 40\nwindow_y = 30\nshow_startup_tips = 1\nstartup_tip_index = 2\n" > "$root/config.ini"
  QT_QPA_PLATFORM=xcb "$sentaro" >> "$out/sentaro_console.txt" 2>&1 &
  pid=$!
  sleep 2
  import -window root "$out/xvfb_tips.png"
  quit_mine $pid
  if command -v xdotool > /dev/null; then
    printf "[FlightTracker]\nwindow_x = 40\nwindow_y = 30\nshow_startup_tips = 0\n" > "$root/config.ini"
    QT_QPA_PLATFORM=xcb "$sentaro" >> "$out/sentaro_console.txt" 2>&1 &
    pid=$!
    sleep 2
    # SETTINGS, the fourth action button, in the window at (40, 30).
    xdotool mousemove 709 633 click 1
    sleep 1
    import -window root "$out/xvfb_settings.png"
    quit_mine $pid
  fi
' _ "$build/tracker/ui/sentaro" "$out" "$root" "$work"
ls "$out" "$out/offscreen"
