#!/usr/bin/env bash
# Starts that cannot go on: the map server's port taken by another program,
# and a runtime data folder that cannot be made.
set -u
source "$(dirname "$0")/lib.bash"

# Another user's copy holds the port (its own lock, so no single-instance
# hand-over): ours prints its banner, then ends with status 1.
HOME="$work/other" VISTARO_DESKTOP=0 start holder
wait_until_serving
holder=$pid
VISTARO_DESKTOP=0 timeout 20 "$VISTARO" > "$work/taken.out" 2> "$work/taken.err"; rc=$?
[ $rc -eq 1 ] || fail "exit status $rc with the port taken"
expect_banner taken "$(dirname "$VISTARO")/Database"
grep -q 'Press CTRL+C' "$work/taken.out" && fail "served although the port was taken"
grep -q '8765' "$work/taken.err" || fail "no reason on standard error"
[ "$(status_of "$url/traffic")" = 200 ] || fail "the first program was disturbed"
pid=$holder
stop_with_ctrl_c holder

# VISTARO_DATA set but empty names no folder: the start ends with status 1.
VISTARO_DATA= VISTARO_DESKTOP=0 timeout 20 "$VISTARO" > "$work/empty.out" 2> "$work/empty.err"; rc=$?
[ $rc -eq 1 ] || fail "exit status $rc with an empty VISTARO_DATA"
[ -s "$work/empty.out" ] && fail "printed a banner with an empty VISTARO_DATA"
echo "ok"
