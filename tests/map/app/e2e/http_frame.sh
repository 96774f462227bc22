#!/usr/bin/env bash
# The map server's HTTP frame from outside, with curl: HTTP/1.0 replies
# with their headers in order, raw paths, bodies by Content-Length only,
# methods it does not serve, and idle and slow clients that must not keep
# a normal request waiting.
set -u
source "$(dirname "$0")/lib.bash"
export VISTARO_DESKTOP=0
start http
wait_until_serving

# Status line and header names, in order.
names=$(curl -s -D - -o /dev/null "$url/traffic" | tr -d '\r' | sed -n '1p;2,$s/:.*//p' | paste -sd'|')
[ "$names" = "HTTP/1.0 200 OK|Server|Date|Content-Type|Content-Length" ] \
  || fail "status line and headers: $names"
# A 404 carries only the server's own headers and no body.
[ "$(curl -s -D - -o /dev/null "$url/nothing" | tr -d '\r' | sed -n '2,$s/:.*//p' | paste -sd'|')" = "Server|Date" ] \
  || fail "headers of a 404"

# Paths are matched as received.
[ "$(status_of "$url/%74raffic")" = 404 ] || fail "/%74raffic was decoded"

# A POST without a body (no Content-Length) is answered at once, here by
# the 404 of a path no POST route takes.
exec 3<>/dev/tcp/127.0.0.1/8765
printf 'POST /nothing HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n' >&3
reply=$(timeout 2 head -n 1 <&3 | tr -d '\r')
exec 3>&-
[ "$reply" = "HTTP/1.0 404 Not Found" ] || fail "POST without a body: '$reply'"

# HEAD and methods it does not know: 501, and HEAD gets no body.
[ "$(curl -s -o /dev/null -w '%{http_code}' -I "$url/traffic")" = 501 ] || fail "curl -I"
[ "$(status_of -X BREW "$url/traffic")" = 501 ] || fail "an unknown method"

# 200 idle connections and 20 clients sending one byte a second.
python3 "$(dirname "$0")/../../../common/hold_connections.py" 8765 /traffic "$work/held" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.1; done
[ -e "$work/held" ] || fail "could not open 220 connections"
for _ in 1 2 3; do
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "$url/traffic")
  [ "$code" = 200 ] || fail "a normal request with 220 connections held answered '$code'"
done
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
[ "$threads" -lt 120 ] || fail "$threads threads with 220 connections held"

stop_with_ctrl_c http
echo ok
