#!/usr/bin/env bash
# The desktop mode for real, on its own X server with an EWMH window
# manager: Vistaro starts the host, whose window shows the page under
# Vistaro's title and is listed by /window_pin_debug; moving and resizing it
# rewrites [server] window_* in config.ini, the next start opens it there;
# the window carries Vistaro's icon and class; the map page's pin switch
# keeps it above others and Vistaro says so; a page's pin request keeps its
# window above others; a link for a new window goes to the user's browser,
# web addresses only; closing the window
# (or Ctrl+C) ends Vistaro with status 0, and its shutdown closes the window. Screenshots go to
# $NIMBULON_SCREENSHOT_DIR when it is set.
set -u
host_built="$(dirname "$1")/OmbrixWebView2Host"
if [ -z "${NIMBULON_E2E_DISPLAY:-}" ]; then
  [ -x "$host_built" ] || { echo "skipped: the host program is not built here"; exit 77; }
  for tool in xvfb-run openbox wmctrl xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/setup)"; exit 1; }
  done
  NIMBULON_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
display=$DISPLAY
source "$(dirname "$0")/lib.bash"
export DISPLAY=$display
# The host must draw on this X server, whatever the test run set for Qt.
unset QT_QPA_PLATFORM

openbox > "$work/openbox.out" 2>&1 &
pids+=($!)
copy_program "$work/prog" "$host_built"
config="$root/config.ini"
title="Vistaro v1.0.3.82"

# window_of TITLE: waits for a managed window of that exact title; echoes its id.
# Chromium drawing in software starts slowly on a busy machine: up to a minute.
window_of() {
  local id
  for _ in $(seq 600); do
    id=$(wmctrl -l | awk -v t="$1" '{ name=$0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ /, "", name); if (name == t) print $1 }' | head -n 1)
    if [ -n "$id" ] && xprop -id "$id" _NET_FRAME_EXTENTS | grep -q '='; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  return 1
}
ini_value() { sed -n "/^\[$1\]/,/^\[/s/^$2 = //p" "$config" | head -n 1; }
screenshot() {
  [ -n "${NIMBULON_SCREENSHOT_DIR:-}" ] && command -v import >/dev/null &&
    mkdir -p "$NIMBULON_SCREENSHOT_DIR" && import -window root "$NIMBULON_SCREENSHOT_DIR/$1.png"
  return 0
}
# ends NAME: waits for Vistaro to end; its status must be 0 and the port closed.
ends() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$1: Vistaro still runs"
  wait "$pid"; local rc=$?
  [ $rc -eq 0 ] || fail "$1: exit status $rc"
  [ "$(status_of "$url/nothing")" = 000 ] || fail "$1: port 8765 still answers"
}

start first
wait_until_serving
win=$(window_of "$title") || fail "no window titled $title"
wid=$((win))
curl -s "$url/window_pin_debug" | grep -q "{\"hwnd\": $wid, \"title\": \"$title\"}" \
  || fail "/window_pin_debug does not list the window: $(curl -s "$url/window_pin_debug")"
for _ in $(seq 50); do
  xprop -id "$win" _GTK_THEME_VARIANT | grep -q '"dark"' && break
  sleep 0.1
done
xprop -id "$win" _GTK_THEME_VARIANT | grep -q '"dark"' || fail "no dark title-bar hint"
if ! ls /dev/dri/renderD* >/dev/null 2>&1; then
  grep -q '^Host: No GPU found' "$work/first.out" || fail "the host does not say it draws in software"
fi
sleep 1
screenshot desktop_window

wmctrl -i -r "$win" -e 0,240,160,1000,700
for _ in $(seq 50); do
  [ "$(ini_value server window_width)" = 1000 ] && [ "$(ini_value server window_height)" = 700 ] && break
  sleep 0.1
done
[ "$(ini_value server window_width)" = 1000 ] || fail "the size was not saved: $(cat "$config")"
[ "$(ini_value server window_height)" = 700 ] || fail "the height was not saved"
[ "$(ini_value general app_version)" = 1.0.3.82 ] || fail "no app_version stamp"
saved_x=$(ini_value server window_x)
saved_y=$(ini_value server window_y)
[ "$saved_x" -ge 0 ] && [ "$saved_y" -ge 0 ] || fail "odd saved position $saved_x,$saved_y"

# The icon that ships beside the program, at the sizes a task bar uses, and
# the class of Vistaro's desktop entry.
host_pid=$(xprop -id "$win" _NET_WM_PID | sed 's/.* = //')
tr '\0' '\n' < "/proc/$host_pid/cmdline" | grep -qxF -- "--icon=$work/prog/zozazedev_icon.ico" \
  || fail "the host was not given the shipped icon: $(tr '\0' ' ' < "/proc/$host_pid/cmdline")"
icon_sizes=$(xprop -id "$win" -notype _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
for size in 16 32 48 64; do
  case "$icon_sizes" in *"Icon ($size x $size)"*) ;; *) fail "no $size px window icon: $icon_sizes" ;; esac
done
[ "$(xprop -id "$win" WM_CLASS)" = 'WM_CLASS(STRING) = "vistaro", "Vistaro"' ] \
  || fail "window class: $(xprop -id "$win" WM_CLASS)"
grep -qx "StartupWMClass=Vistaro" "$(dirname "$0")/../../../../map/app/vistaro.desktop.in" \
  || fail "the desktop entry does not name the window's class"

# The page's pin switch, right of the dark-mode button at the header's end
# (46 px high, 10 px padding, 30 px buttons 10 px apart). The page has set
# it up once it asks for positions.
for _ in $(seq 600); do grep -q '\] POS ' "$work/first.out" && break; sleep 0.1; done
grep -q '\] POS ' "$work/first.out" || fail "the page never asked for a position"
sleep 1
pin_x=$((1000 - 25)); dark_x=$((1000 - 65)); button_y=23
above() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
# click_pin WANT: clicks the switch; the window's state and Vistaro's follow.
click_pin() {
  xdotool mousemove --window "$win" $pin_x $button_y click 1
  for _ in $(seq 50); do
    [ "$(curl -s "$url/window_pin")" = "{\"ok\": true, \"pinned\": $1}" ] && break
    sleep 0.1
  done
  [ "$(curl -s "$url/window_pin")" = "{\"ok\": true, \"pinned\": $1}" ] \
    || fail "after a click on the pin switch Vistaro says $(curl -s "$url/window_pin")"
  for _ in $(seq 50); do
    if [ "$1" = true ]; then above && break; else above || break; fi
    sleep 0.1
  done
}
click_pin true
above || fail "the pin switch did not keep the window above others"
sleep 0.5
screenshot desktop_pin_light
xdotool mousemove --window "$win" $dark_x $button_y click 1
sleep 1
screenshot desktop_pin_dark
xdotool mousemove --window "$win" $dark_x $button_y click 1
click_pin false
above && fail "the pin switch did not release the window"
sleep 0.5
screenshot desktop_pin_off

[ "$(curl -s -X POST -d '{"pinned": true}' "$url/window_pin")" = '{"ok": true, "pinned": true}' ] \
  || fail "the pin state was not taken"
wmctrl -i -c "$win"
ends first
[ "$(ini_value server window_x)" = "$saved_x" ] || fail "the report on close moved the window"

# The next start opens the window where it was left, with the icon found
# beside the program: without the shipped icon, an app_icon.png there.
rm "$work/prog/zozazedev_icon.ico"
echo 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' \
  | base64 -d > "$work/prog/app_icon.png"
start second
wait_until_serving
win=$(window_of "$title") || fail "no window on the second start"
[ "$(curl -s "$url/window_pin")" = '{"ok": true, "pinned": false}' ] || fail "the pin state outlived the run"
host_pid=$(xprop -id "$win" _NET_WM_PID | sed 's/.* = //')
tr '\0' '\n' < "/proc/$host_pid/cmdline" > "$work/host_args.txt"
for arg in "--width=1000" "--height=700" "--x=$saved_x" "--y=$saved_y" "--title=$title" "--url=$url" \
  "--icon=$work/prog/app_icon.png"; do
  grep -qxF -- "$arg" "$work/host_args.txt" || fail "host started without $arg: $(cat "$work/host_args.txt")"
done
xprop -id "$win" _NET_WM_ICON | grep -q '=' || fail "the window has no icon"
read -r left _ top _ < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
abs_x=$(xwininfo -id "$win" | sed -n 's/.*Absolute upper-left X: *//p')
abs_y=$(xwininfo -id "$win" | sed -n 's/.*Absolute upper-left Y: *//p')
width=$(xwininfo -id "$win" | sed -n 's/^ *Width: *//p')
height=$(xwininfo -id "$win" | sed -n 's/^ *Height: *//p')
[ "$width x $height" = "1000 x 700" ] || fail "the window opened at $width x $height"
[ $((abs_x - left)) = "$saved_x" ] && [ $((abs_y - top)) = "$saved_y" ] \
  || fail "the window opened at $((abs_x - left)),$((abs_y - top)), not $saved_x,$saved_y"

# A page that asks for always-on-top through the host's bridge and tells
# Vistaro, as the map page's pin switch does.
mkdir -p "$work/prog/assets"
cat > "$work/prog/assets/pin.html" <<'HTML'
<!doctype html><title>pin</title><body>pinned by the page
<script>
  window.chrome.webview.postMessage({type: "window_pin", pinned: true});
  fetch("/window_pin", {method: "POST", headers: {"Content-Type": "application/json"},
                        body: JSON.stringify({pinned: true})});
</script>
HTML
# check_window PAGE TITLE: a host window of its own on a page of assets/;
# sets $check_host and $check_win.
check_window() {
  "$work/prog/OmbrixWebView2Host" --url="$url/assets/$1" --title="$2" --width=900 \
    --height=620 > "$work/$1.out" 2>&1 &
  check_host=$!
  pids+=($check_host)
  check_win=$(window_of "$2") || fail "no window titled $2"
}
check_window pin.html "Pin check"
pin_host=$check_host pin_win=$check_win
for _ in $(seq 100); do
  xprop -id "$pin_win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE && break
  sleep 0.1
done
xprop -id "$pin_win" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the page's pin did not keep its window above"
[ "$(curl -s "$url/window_pin")" = '{"ok": true, "pinned": true}' ] || fail "the page's pin did not reach Vistaro"
wmctrl -i -a "$win"
sleep 0.5
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
pos_main=0; pos_pin=0; i=0
for w in $stacking; do
  i=$((i + 1))
  [ $((w)) = $((win)) ] && pos_main=$i
  [ $((w)) = $((pin_win)) ] && pos_pin=$i
done
[ "$pos_pin" -gt "$pos_main" ] || fail "the pinned window went below the raised one ($stacking)"
screenshot desktop_pinned
kill "$pin_host"

# Links that ask for a new window go to the user's browser, web addresses
# only: a click on the page opens one of each kind.
cat > "$work/prog/assets/links.html" <<'HTML'
<!doctype html><title>links</title>
<a id="web" href="https://example.org/wiki/L%C3%BCbeck?q=a b" target="_blank"
   style="display:block;width:100vw;height:100vh">a destination's web link</a>
<script>
  document.getElementById("web").addEventListener("click", function () {
    window.open("file:///etc/passwd");
    window.open("javascript:alert(1)");
  });
</script>
HTML
rm -f "$work/browser.txt"
check_window links.html "Link check"
links_host=$check_host links_win=$check_win
# The page may still be loading: click again until the browser was asked.
for _ in $(seq 30); do
  [ -s "$work/browser.txt" ] && break
  xdotool mousemove --window "$links_win" 300 300 click 1
  sleep 1
done
sleep 1
[ "$(sort -u "$work/browser.txt" 2>/dev/null)" = "https://example.org/wiki/L%C3%BCbeck?q=a%20b" ] \
  || fail "the browser was asked to open: $(cat "$work/browser.txt" 2>/dev/null)"
kill "$links_host"

# Ctrl+C in desktop mode closes the window and ends the run.
kill -INT "$pid"
ends second
kill -0 "$host_pid" 2>/dev/null && fail "the host still runs after Ctrl+C"

# The page's shutdown ends Vistaro at once, and its window goes with it.
start third
wait_until_serving
win=$(window_of "$title") || fail "no window on the third start"
host_pid=$(xprop -id "$win" _NET_WM_PID | sed 's/.* = //')
[ "$(curl -s -X POST -d "" "$url/shutdown")" = '{"ok": true, "message": "Shutting down"}' ] \
  || fail "no shutdown reply"
ends third
for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host_pid" 2>/dev/null && fail "the window stays after the shutdown"
echo "ok"
