# Shared by the end-to-end scripts: a temporary user and program root, a
# stand-in browser that notes what it was asked to open, and the real
# Vistaro started from outside on its fixed port 8765.
VISTARO="$1"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

show() {
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }
  done
}
fail() { echo "FAIL: $*"; show; exit 1; }

export HOME="$work/home" OMBRIX_PROGRAM_FILES="$work/programs"
unset VISTARO_DATA VISTARO_DESKTOP DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$work/bin"
cat > "$work/bin/xdg-open" <<SH
#!/bin/sh
echo "\$@" >> "$work/browser.txt"
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
url="http://127.0.0.1:8765"

(exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && fail "port 8765 is already in use"

# fetch TARGET STATUS: the reply body in $body.
fetch() {
  local code
  code=$(curl -s -o "$work/reply.body" -w '%{http_code}' "$url$1")
  body=$(cat "$work/reply.body")
  [ "$code" = "$2" ] || fail "$1 answered $code: $body"
}
expect_body() { [ "$body" = "$2" ] || fail "$1 replied: $body"; }
status_of() { curl -s -o /dev/null -w '%{http_code}' --path-as-is "$@"; }

# start NAME: runs Vistaro in the background with Ctrl+C deliverable (a
# script's background jobs would otherwise ignore SIGINT); sets $pid.
start() {
  env --default-signal=INT "$VISTARO" > "$work/$1.out" 2> "$work/$1.err" &
  pid=$!
  pids+=("$pid")
}
wait_until_serving() {
  for _ in $(seq 150); do
    [ "$(status_of "$url/nothing")" = 404 ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "Vistaro ended before it served"
    sleep 0.1
  done
  fail "Vistaro did not answer on port 8765"
}
# stop_with_ctrl_c NAME: SIGINT, then the exit status must be 0.
stop_with_ctrl_c() {
  kill -INT "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "Vistaro still runs after Ctrl+C"
  wait "$pid"; local rc=$?
  [ $rc -eq 0 ] || fail "exit status $rc after Ctrl+C"
  grep -qx 'Stopping server...' "$work/$1.out" || fail "no 'Stopping server...' line"
  [ "$(status_of "$url/nothing")" = 000 ] || fail "port 8765 still answers after Ctrl+C"
}
# expect_banner NAME DATABASE_FOLDER [SERVER_URL]
expect_banner() {
  local server="${3:-$url}"
  printf '%s\n' "Vistaro v1.0.3.82" "-----------------------" "Server: $server" "Mock mode: False" \
    "User data: $root" "Database: $2" \
    "Diagnostics: ON | Traffic enabled | tracker 5Hz position polling | synchronous aviation DB preload" \
    > "$work/banner.expected"
  head -n 7 "$work/$1.out" | cmp -s - "$work/banner.expected" || fail "banner differs"
}
wait_for_browser() {
  for _ in $(seq 50); do
    grep -qx "$url" "$work/browser.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the browser was not asked to open $url"
}
# copy_program DEST [HOST]: the built program folder (the program, its data,
# the map page and the icon) copied to DEST without the host program, or
# with HOST as its host; sets VISTARO to the copy.
copy_program() {
  local from
  BUILT_VISTARO=${BUILT_VISTARO:-$VISTARO}
  from=$(dirname "$BUILT_VISTARO")
  mkdir -p "$1"
  cp -r "$from/vistaro" "$from/config.ini" "$from/Landmarks" "$from/Database" "$from/map.html" \
    "$from/markers.json" "$from/favicon.ico" "$from/ombrix_logo.png" "$from/assets" \
    "$from/zozazedev_icon.ico" "$1/"
  [ -n "${2:-}" ] && cp "$2" "$1/OmbrixWebView2Host"
  VISTARO="$1/vistaro"
}
