#!/usr/bin/env bash
# Starts the real Sentaro the way a user would and drives it from outside:
# folders, the second start, instance control, config.ini and autostart.
set -u
SENTARO="$1"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
mkdir -p "$root"

send() { printf '%s' "$1" > /dev/tcp/127.0.0.1/49057; }
port_open() { (exec 3<>/dev/tcp/127.0.0.1/49057) 2>/dev/null; }
start() {
  # Another Sentaro on this machine would answer in our place.
  port_open && fail "port 49057 is already taken by another program"
  "$SENTARO" > "$work/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    kill -0 $pid 2>/dev/null || fail "Sentaro ended at start: $(cat "$work/out.txt")"
    if port_open; then return 0; fi
    sleep 0.1
  done
  fail "Sentaro did not open its instance-control port"
}
stop_with_quit() {
  send "$1"
  for _ in $(seq 100); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $pid 2>/dev/null && fail "Sentaro still runs after QUIT"
  wait $pid; local rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc after QUIT"
}

# 1. First start, second start, an idle client, then QUIT.
printf '[server]\nport = 8765\n\n[logbook]\nauto_import = 1\n\n' > "$root/config.ini"
start
for d in flights logs exports cache backups; do [ -d "$root/$d" ] || fail "missing folder $d"; done
timeout 5 "$SENTARO" > /dev/null 2>&1; rc=$?
[ $rc -eq 0 ] || fail "second start exit code $rc"
exec 4<>/dev/tcp/127.0.0.1/49057   # connects and sends nothing
stop_with_quit $'  quit \n'
exec 4>&-
grep -q '^\[FlightTracker\]$' "$root/config.ini" || fail "no [FlightTracker] section"
grep -q '^window_x = ' "$root/config.ini" || fail "no window position"
grep -q '^\[Paths\]$' "$root/config.ini" || fail "no [Paths] section"
printf '[server]\nport = 8765\n\n[logbook]\nauto_import = 1\n\n' > "$work/before.ini"
head -c "$(stat -c %s "$work/before.ini")" "$root/config.ini" | cmp -s - "$work/before.ini" \
  || fail "other sections changed"

# 2. A repeated key makes the file unreadable: defaults, and the file stays.
printf '[FlightTracker]\nwindow_x = 10\nwindow_x = 20\n\n[server]\nport = 1\n' > "$root/config.ini"
cp "$root/config.ini" "$work/expected.ini"
start
stop_with_quit QUIT
cmp -s "$root/config.ini" "$work/expected.ini" || fail "unreadable config.ini was overwritten"

# 3. Autostart follows the setting on every save.
printf '[FlightTracker]\nautostart_with_windows = 1\n' > "$root/config.ini"
start
stop_with_quit QUIT
entry="$XDG_CONFIG_HOME/autostart/Sentaro.desktop"
[ -f "$entry" ] || fail "no autostart entry"
grep -q "^Exec=\"$(readlink -f "$SENTARO")\"$" "$entry" || fail "autostart entry does not start this binary: $(cat "$entry")"
sed -i 's/autostart_with_windows = 1/autostart_with_windows = 0/' "$root/config.ini"
start
stop_with_quit QUIT
[ -f "$entry" ] && fail "autostart entry not removed"
echo "ok"
