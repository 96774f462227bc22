#!/usr/bin/env bash
# Installs the suite into a temporary prefix as a user or packager would
# (cmake --install), checks the layout a Linux desktop expects, then presses
# Sentaro's MAP, ANALYZER and LOGBOOK buttons with the installed program
# folder as Sentaro's own: the installed Vistaro and Ledaro must start, and
# the analyzer, which is not part of the suite, is reported as not installed.
set -u
BUILD="$2"
DRIVER="$BUILD/tests/tracker/ui/sentaro_tool_buttons"
fail() { echo "FAIL: $*"; for f in "$work"/*.txt; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
[ -x "$DRIVER" ] || { echo "FAIL: no driver at $DRIVER"; exit 1; }

work=$(mktemp -d)
started=()
cleanup() {
  for p in "${started[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/opt"
cmake --install "$BUILD" --prefix "$prefix" > "$work/install.txt" 2>&1 || fail "cmake --install failed"

# 1. The layout: programs behind bin/, desktop entries naming them, icons.
for p in sentaro vistaro ledaro ledaro-cli xplane-feed; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is missing or not executable"
done
programs=$(dirname "$(readlink -f "$prefix/bin/sentaro")")
[ -d "$programs/assets" ] && [ -f "$programs/assets/startup_tips.json" ] || fail "Sentaro's assets are not beside it"
[ -f "$programs/config.ini" ] && [ -d "$programs/Landmarks" ] || fail "Vistaro's packaged data is not beside it"
for p in sentaro vistaro ledaro; do
  entry="$prefix/share/applications/$p.desktop"
  [ -f "$entry" ] || fail "no desktop entry $entry"
  grep -qx "Exec=\"$prefix/bin/$p\"" "$entry" || fail "$p.desktop runs: $(grep ^Exec "$entry")"
  grep -qx "Icon=$p" "$entry" || fail "$p.desktop has no icon name"
  ls "$prefix"/share/icons/hicolor/*/apps/$p.png > /dev/null 2>&1 || fail "no icon for $p"
done

# 2. The buttons, as a user on a fresh account with nothing else installed.
export HOME="$work/home" OMBRIX_PROGRAM_DATA="$work/programdata" OMBRIX_PROGRAM_FILES="$work/programfiles"
export QT_QPA_PLATFORM=offscreen
unset VISTARO_DESKTOP VISTARO_DATA DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$work/path"
# Vistaro opens the map in the browser when no desktop host is there.
printf '#!/bin/sh\necho "$@" >> "%s/browser.txt"\n' "$work" > "$work/path/xdg-open"
chmod +x "$work/path/xdg-open"
export PATH="$work/path:$PATH"
(exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && fail "port 8765 is already in use"

"$DRIVER" "$programs" > "$work/driver.txt" 2>&1 || fail "the button driver failed"

running() {  # the pids whose program is $1
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = "$1" ] && echo "${d#/proc/}"
  done
}
vistaro_pid= ledaro_pid=
for _ in $(seq 100); do
  [ -z "$vistaro_pid" ] && vistaro_pid=$(running "$programs/vistaro" | head -n1)
  [ -z "$ledaro_pid" ] && ledaro_pid=$(running "$programs/ledaro" | head -n1)
  [ -n "$vistaro_pid" ] && [ -n "$ledaro_pid" ] && break
  sleep 0.1
done
[ -n "$vistaro_pid" ] && started+=("$vistaro_pid")
[ -n "$ledaro_pid" ] && started+=("$ledaro_pid")
[ -n "$vistaro_pid" ] || fail "MAP did not start the installed vistaro"
[ -n "$ledaro_pid" ] || fail "LOGBOOK did not start the installed ledaro"
[ "$(readlink "/proc/$vistaro_pid/cwd")" = "$programs" ] || fail "vistaro does not run in its folder"

# The started map is the real one: it serves, from its installed data.
for _ in $(seq 100); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:8765/nothing")" = 404 ] && break
  sleep 0.1
done
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:8765/nothing")" = 404 ] || fail "vistaro does not serve"
grep -qx 'port = 8765' "$HOME/Documents/Ombrix/Ombrix_Nimbulon/config.ini" || fail "vistaro did not seed config.ini from its packaged default"

# Only the analyzer got a box: not installed, and where it was looked for.
[ "$(grep -c '^BOX ' "$work/driver.txt")" = 1 ] || fail "expected one message box"
python3 - "$work/driver.txt" "$OMBRIX_PROGRAM_DATA" "$OMBRIX_PROGRAM_FILES" "$programs" <<'PY' || fail "analyzer box"
import sys
text = open(sys.argv[1]).read()
box = text[text.index("BOX "):text.index("\nEND")]
expected = ("BOX Sentaro\nProbaro is not installed: it is not part of this suite.\n\n"
            "It would be started from one of:\nProbaro, Ombrix_Analyzer\n\nFolders searched:\n"
            f"{sys.argv[2]}/Ombrix/Ombrix_Nimbulon\n{sys.argv[3]}/Ombrix/Ombrix_Nimbulon\n{sys.argv[4]}")
assert box == expected, repr(box)
PY

# 3. Both end cleanly when the system asks them to.
for p in "$vistaro_pid" "$ledaro_pid"; do
  kill -TERM "$p"
  for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && fail "$(readlink /proc/$p/exe) still runs after SIGTERM"
done
started=()
echo "ok"
