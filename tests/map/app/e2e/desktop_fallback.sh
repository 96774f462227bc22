#!/usr/bin/env bash
# The default desktop mode where no host program can be used: missing, not
# startable, or ending before its window shows. Each time Vistaro says so,
# falls back to the browser and the server keeps answering. Then the
# warning for a server host that is not loopback.
set -u
source "$(dirname "$0")/lib.bash"

fallback="Native WebView2 host is not available. Falling back to external browser."
# expect_tail NAME LINE...: the lines after the banner, diagnostics left out.
expect_tail() {
  local name=$1; shift
  grep -v '^\[DBG ' "$work/$name.out" | grep -v '^Aviation DB' | sed -n '8,$p' > "$work/tail.txt"
  printf '%s\n' "$@" "$fallback" "Press CTRL+C to stop." > "$work/tail.expected"
  cmp -s "$work/tail.txt" "$work/tail.expected" || fail "$name: lines differ: $(cat "$work/tail.txt")"
}
run_fallback() {
  rm -f "$work/browser.txt"
  start "$1"
  wait_until_serving
  for _ in $(seq 50); do grep -q '^Press CTRL' "$work/$1.out" && break; sleep 0.1; done
}

copy_program "$work/prog"
run_fallback missing
expect_banner missing "$(dirname "$VISTARO")/Database"  # packaged beside the copy
expect_tail missing \
  "Native WebView2 host executable not found. Run cmake --build --preset default --target OmbrixWebView2Host once, or use scripts/run which builds it automatically when Qt WebEngine is installed."
[ "$(status_of "$url/traffic")" = 200 ] || fail "the server does not answer after the fallback"
wait_for_browser
stop_with_ctrl_c missing

# A host that ends at once, before any window: no line of its own.
printf '#!/bin/sh\nexit 0\n' > "$work/quick-host"
chmod +x "$work/quick-host"
copy_program "$work/prog" "$work/quick-host"
run_fallback quick
expect_tail quick
wait_for_browser
stop_with_ctrl_c quick

# A host file that cannot be started.
chmod -x "$work/prog/OmbrixWebView2Host"
run_fallback broken
expect_tail broken "Native WebView2 host failed to start: Permission denied"
wait_for_browser
stop_with_ctrl_c broken

# A host that other machines can reach is served, with a warning.
sed -i 's/^host = .*/host = 0.0.0.0/' "$root/config.ini"
VISTARO_DESKTOP=0 start open
wait_until_serving
expect_banner open "$(dirname "$VISTARO")/Database" "http://0.0.0.0:8765"
sed -n '8p' "$work/open.out" | grep -q '^Warning: the map server host 0.0.0.0 is not a loopback address' \
  || fail "no warning for a host that is not loopback"
stop_with_ctrl_c open
echo "ok"
