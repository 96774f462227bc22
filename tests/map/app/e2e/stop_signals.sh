#!/usr/bin/env bash
# The system's requests to end (SIGTERM at logout or shutdown, SIGHUP when
# the terminal closes) stop Vistaro the way Ctrl+C does; a Ctrl+C the parent
# set to ignored stays ignored; started with its standard output closed,
# Vistaro keeps its console out of the files it opens.
set -u
source "$(dirname "$0")/lib.bash"
export VISTARO_DESKTOP=0

# stop_by SIGNAL NAME: the clean stop, exit status 0, the port closed.
stop_by() {
  kill -"$1" "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Vistaro still runs after SIG$1"
  wait "$pid"; local rc=$?
  [ $rc -eq 0 ] || fail "exit status $rc after SIG$1"
  [ "$(status_of "$url/nothing")" = 000 ] || fail "port 8765 still answers after SIG$1"
}

for sig in TERM HUP; do
  start "$sig"
  wait_until_serving
  stop_by "$sig"
  grep -qx 'Stopping server...' "$work/$sig.out" || fail "no 'Stopping server...' line after SIG$sig"
done

# A background job of a script ignores Ctrl+C; Vistaro leaves it so.
"$VISTARO" > "$work/ignored.out" 2> "$work/ignored.err" &
pid=$!
pids+=("$pid")
wait_until_serving
kill -INT "$pid"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "a SIGINT the parent ignored ended Vistaro"
[ "$(status_of "$url/nothing")" = 404 ] || fail "Vistaro stopped serving after an ignored SIGINT"
stop_by TERM

# Standard output closed: descriptor 1 is /dev/null, not the lock file.
"$VISTARO" >&- 2> "$work/closed.err" &
pid=$!
pids+=("$pid")
wait_until_serving
[ "$(readlink "/proc/$pid/fd/1")" = /dev/null ] || fail "standard output is $(readlink "/proc/$pid/fd/1")"
for f in "$HOME"/.local/state/ombrix/locks/*; do
  [ -s "$f" ] && fail "console lines in the lock file $f: $(head -c 200 "$f")"
done
stop_by TERM
echo "ok"
