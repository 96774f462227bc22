#!/usr/bin/env bash
# Starts the real Sentaro the way a user would and drives it from outside:
# folders, the second start, instance control, config.ini and autostart.
set -u
SENTARO="$1"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'kill $pid ${squatter:-} 2>/dev/null; rm -rf "$work"' EXIT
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
# 4. A command in two TCP segments is one command.
start
python3 - <<'PY' || fail "could not send QUIT in two segments"
import socket, time
s = socket.create_connection(("127.0.0.1", 49057))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.send(b"QU")
time.sleep(0.3)
s.send(b"IT\n")
time.sleep(0.3)
s.close()
PY
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "QUIT in two segments was not taken"
wait $pid

# 5. Another program holds the control port: the first Sentaro runs without
# instance control, and a second start says why it cannot reach it.
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 49057)); s.listen(5)
open(sys.argv[1], "w").close()
time.sleep(60)' "$work/squatting" &
squatter=$!
for _ in $(seq 50); do [ -e "$work/squatting" ] && break; sleep 0.1; done
"$SENTARO" > "$work/out.txt" 2>&1 &
pid=$!
sleep 2
kill -0 $pid 2>/dev/null || fail "Sentaro ended beside a squatted control port: $(cat "$work/out.txt")"
second=$(timeout 5 "$SENTARO" 2>&1); rc=$?
[ $rc -ne 0 ] || fail "the second start beside a squatted control port exited 0"
case "$second" in *"another program holds its instance control port 49057"*) ;;
  *) fail "the second start said: $second" ;; esac
kill $pid; wait $pid 2>/dev/null
kill $squatter; wait $squatter 2>/dev/null
echo "ok"
