#!/usr/bin/env bash
# The default desktop mode with no host program installed: the host's
# not-found line, the fallback to the browser, the server still answering;
# and the warning for a server host that is not loopback.
set -u
source "$(dirname "$0")/lib.bash"

start desktop
wait_until_serving
expect_banner desktop "$root/Database"
grep -v '^\[DBG ' "$work/desktop.out" | grep -v '^Aviation DB' | sed -n '8,$p' > "$work/tail.txt"
printf '%s\n' \
  "Native WebView2 host executable not found. Run build_webview2_host.bat once, or use run_zozazedev.bat which builds it automatically when possible." \
  "Native WebView2 host is not available. Falling back to external browser." \
  "Press CTRL+C to stop." > "$work/tail.expected"
cmp -s "$work/tail.txt" "$work/tail.expected" || fail "fallback lines differ: $(cat "$work/tail.txt")"
[ "$(status_of "$url/traffic")" = 200 ] || fail "the server does not answer after the fallback"
wait_for_browser
stop_with_ctrl_c desktop

# A host that other machines can reach is served, with a warning.
sed -i 's/^host = .*/host = 0.0.0.0/' "$root/config.ini"
VISTARO_DESKTOP=0 start open
wait_until_serving
expect_banner open "$root/Database" "http://0.0.0.0:8765"
sed -n '8p' "$work/open.out" | grep -q '^Warning: the map server host 0.0.0.0 is not a loopback address' \
  || fail "no warning for a host that is not loopback"
stop_with_ctrl_c open
echo "ok"
