#!/usr/bin/env bash
# Drives ledaro-cli's scan and import-logbook from outside with a temporary
# HOME: a Windows Steam in a Wine prefix whose second library (a D: drive)
# holds X-Plane 12, an "x-plane 12" folder on a second volume root (a bind
# mount in a private mount namespace), a Prepar3D v5 Logbook.bin and an MSFS
# logbook in the prefix's app-data folders; then imports of an X-Plane
# logbook and a generated Logbook.bin, twice, and files that must not hang.
set -u
CLI="$1"
FIXTURES="$2"
fail() { echo "FAIL: $*"; exit 1; }

# The second volume root has to be a mount point: run in a mount namespace.
if [ -z "${LEDARO_E2E_IN_NS:-}" ]; then
  LEDARO_E2E_IN_NS=1 exec unshare -rm bash "$0" "$@"
fi

work=$(mktemp -d)
trap 'umount "$work/vol3" 2>/dev/null; rm -rf "$work"' EXIT
unset APPDATA LOCALAPPDATA WINEPREFIX 'ProgramFiles(x86)' ProgramFiles 2>/dev/null
export HOME="$work/home" USER=pilot OMBRIX_PROGRAM_DATA="$work/programdata"
mkdir -p "$HOME"

# A Wine prefix: C: is drive_c, D: a folder outside the home.
prefix="$HOME/.wine"
mkdir -p "$prefix/drive_c/users/pilot/AppData/Roaming" "$prefix/dosdevices" "$work/vol2"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s "$work/vol2" "$prefix/dosdevices/d:"

# Steam for Windows in the prefix; its second library is D:\SteamLibrary.
steam="$prefix/drive_c/Program Files (x86)/Steam"
mkdir -p "$steam/steamapps"
cat > "$steam/steamapps/libraryfolders.vdf" <<'EOF'
"libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
	}
	"1"
	{
		"path"		"D:\\SteamLibrary"
		"apps"
		{
			"2014780"		"4242"
		}
	}
}
EOF
library="$work/vol2/SteamLibrary"
mkdir -p "$library/steamapps/common/X-Plane 12/Output/logbooks"
echo '"AppState" { "appid" "2014780" }' > "$library/steamapps/appmanifest_2014780.acf"
steam_pilot="$library/steamapps/common/X-Plane 12/Output/logbooks/X-Plane Pilot.txt"
cp "$FIXTURES/simlogs/X-Plane Pilot.txt" "$steam_pilot"

# A second volume root with X-Plane 12 in other letter case.
mkdir -p "$work/vol3/x-plane 12/Output/logbooks"
mount --bind "$work/vol3" "$work/vol3" || fail "cannot bind-mount the second volume"
echo "2 260101 EDDH EDDF 1 1.0 0.0 0.0 1.0 D-EFGH Robin" > "$work/vol3/x-plane 12/Output/logbooks/Flights.TXT"

# A Prepar3D v5 logbook and an MSFS 2020 logbook in the prefix's app data.
p3d_dir="$prefix/drive_c/users/pilot/AppData/Roaming/Lockheed Martin/Prepar3D v5"
mkdir -p "$p3d_dir"
msfs="$prefix/drive_c/users/pilot/AppData/Local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalCache"
mkdir -p "$msfs"
echo x > "$msfs/Logbook.BIN"

# One 90-byte flight record: u16 year, u8 month and day at 11 and 12,
# UTF-16LE codes at 16 and 24, f32 hours (hex bytes) at 32, u16 landings at
# 44, UTF-16LE registration (9) at 48 and aircraft (12) at 66.
utf16() {  # TEXT SLOTS
  local text="$1" slots="$2" i
  for ((i = 0; i < slots; i++)); do
    if ((i < ${#text})); then printf '%s\x00' "${text:i:1}"; else printf '\x00\x00'; fi
  done
}
u16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
record() {  # YEAR MONTH DAY DEP ARR HOURS_HEX LANDINGS REG AIRCRAFT
  printf '\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f'
  u16 "$1"
  printf "\\x00\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\x00\\x00\\x00"
  utf16 "$4" 4
  utf16 "$5" 4
  printf "\\x${6:0:2}\\x${6:2:2}\\x${6:4:2}\\x${6:6:2}"
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  u16 "$7"
  printf '\x00\x00'
  utf16 "$8" 9
  utf16 "$9" 12
}
bin="$p3d_dir/Logbook.bin"
{
  printf 'HEADER-JUNK'
  record 2026 6 26 EDDF LOWI 9a99993f 1 D-EABC "Cessna 172"      # 1.2 h: 72 min
  record 2026 6 27 eddf LOWI cdcccc3c 2 N12 "Boeing 737-8"       # 0.025 h: 2 min
  record 2026 6 26 EDDF LOWI 9a99993f 1 D-EABC "Cessna 172"      # the same flight again
  record 2026 6 28 EDDF LOWI 0ad7a33c 1 D-EABC "Cessna 172"      # 0.02 h: 1 min
  record 2026 6 28 EDDF LOWI 00004042 1 D-EABC "Cessna 172"      # 48 h
  record 2101 6 28 EDDF LOWI 9a99993f 1 D-EABC "Cessna 172"      # year 2101
  record 2026 6 29 EDDF LOWI 9a99993f 0 D-EABC "Cessna 172"      # no landing
  record 2026 6 30 EDD LOWI 9a99993f 1 D-EABC "Cessna 172"       # three-character code
} > "$bin"
[ "$(stat -c %s "$bin")" -eq $((11 + 8 * 90)) ] || fail "Logbook.bin is $(stat -c %s "$bin") bytes"

# 1. scan: seven rows in order, X-Plane 12 from Steam and the volume root,
#    Prepar3D v5 from the roaming folder, MSFS listed but never detected.
scan=$("$CLI" scan) || fail "scan failed"
rows=$(printf '%s\n' "$scan" | grep -v $'^\t')
expected_rows=$(printf '%s\n' \
  $'fs2020\tMicrosoft Flight Simulator 2020\tFS2020\tpending\tnot found\t2' \
  $'fs2024\tMicrosoft Flight Simulator 2024\tFS2024\tpending\tnot found\t0' \
  $'p3dv4\tPrepar3D v4\tPrepar3D v4\tp3d_bin\tnot found\t0' \
  $'p3dv5\tPrepar3D v5\tPrepar3D v5\tp3d_bin\tdetected\t1' \
  $'p3dv6\tPrepar3D v6\tPrepar3D v6\tp3d_bin\tnot found\t0' \
  $'xp11\tX-Plane 11\tX-Plane 11\txplane_txt\tnot found\t0' \
  $'xp12\tX-Plane 12\tX-Plane 12\txplane_txt\tdetected\t2')
[ "$rows" = "$expected_rows" ] || fail "scan rows:"$'\n'"$scan"
printf '%s\n' "$scan" | grep -qxF $'\t'"$bin" || fail "Logbook.bin not listed: $scan"
printf '%s\n' "$scan" | grep -qxF $'\t'"$steam_pilot" || fail "Steam logbook not listed: $scan"
printf '%s\n' "$scan" | grep -qxF $'\t'"$work/vol3/x-plane 12/Output/logbooks/Flights.TXT" \
  || fail "volume-root logbook not listed: $scan"

# 2. import-logbook: the X-Plane logbook made from the example lines.
root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
out=$("$CLI" import-logbook "$steam_pilot" --sim "X-Plane 12") || fail "X-Plane import failed"
[ "$out" = "Imported 3 logbook entries." ] || fail "X-Plane import said: $out"
ex=$(ls "$root/logs"/20200410_KSEA_KBFI_*.ombrixlog.json) || fail "no KSEA-KBFI entry"
grep -q '^  "day_minutes": 18,$' "$ex" && grep -q '^  "flight_minutes": 18,$' "$ex" \
  && grep -q '^  "registration": "N172SP",$' "$ex" && grep -q '^  "aircraft": "Cessna_172SP",$' "$ex" \
  && grep -q '^  "sim": "X-Plane 12",$' "$ex" || fail "example entry: $(cat "$ex")"
grep -q '"flight_minutes": 90,' "$root/logs"/20200411_KBFI_KSEA_*.ombrixlog.json || fail "four hour values"
free=$(ls "$root/logs"/20260626_EDDF_LOWI_*.ombrixlog.json) || fail "no free-text entry"
grep -q '"flight_minutes": 72,' "$free" && grep -q '"aircraft": "Unknown Aircraft",' "$free" \
  || fail "free-text entry: $(cat "$free")"

# 3. import-logbook: the generated Logbook.bin, label by the extension.
out=$("$CLI" import-logbook "$bin") || fail "Logbook.bin import failed"
[ "$out" = "Imported 2 logbook entries." ] || fail "Logbook.bin import said: $out"
p3d=$(grep -l '"sim": "Prepar3D",' "$root/logs"/*.ombrixlog.json | sort)
[ "$(printf '%s\n' "$p3d" | wc -l)" -eq 2 ] || fail "Prepar3D entries: $p3d"
first=$(grep -l '"registration": "D-EABC",' $p3d)
grep -q '"flight_hours": 1.2000000476837158' "$first" && grep -q '"offset": 11' "$first" \
  && grep -q '"flight_minutes": 72,' "$first" || fail "first record: $(cat "$first")"
second=$(grep -l '"registration": "N12",' $p3d)
grep -q '"depart": "EDDF",' "$second" && grep -q '"aircraft": "Boeing 737-8",' "$second" \
  && grep -q '"flight_minutes": 2,' "$second" && grep -q '"landings": 2,' "$second" \
  || fail "second record: $(cat "$second")"

# 4. Second runs write nothing.
before=$(ls -l --time-style=full-iso "$root/logs")
out=$("$CLI" import-logbook "$steam_pilot" --sim "X-Plane 12") || fail "second X-Plane import failed"
[ "$out" = "No new flights to import." ] || fail "second X-Plane import said: $out"
out=$("$CLI" import-logbook "$bin") || fail "second Logbook.bin import failed"
[ "$out" = "No new flights to import." ] || fail "second Logbook.bin import said: $out"
[ "$(ls -l --time-style=full-iso "$root/logs")" = "$before" ] || fail "second runs changed the logs"

# 5. Bad input: clear errors, nothing written, no hang.
"$CLI" import-logbook "$work/missing.txt" 2>/dev/null && fail "a missing file was accepted"
echo x > "$work/flights.csv"
"$CLI" import-logbook "$work/flights.csv" 2>/dev/null && fail "a file without a reader was accepted"
head -c 89 "$bin" > "$work/truncated.bin"
out=$(timeout 60 "$CLI" import-logbook "$work/truncated.bin") || fail "truncated Logbook.bin"
[ "$out" = "No new flights to import." ] || fail "truncated Logbook.bin said: $out"
# The same bytes on every run: random input that happens to hold a record
# would make the run pass or fail by chance.
python3 -c 'import random, sys; random.seed(20240314); sys.stdout.buffer.write(random.randbytes(1000000))' \
  > "$work/random.bin"
timeout 60 "$CLI" import-logbook "$work/random.bin" > /dev/null || fail "random bytes as Prepar3D"
timeout 60 "$CLI" import-logbook "$work/random.bin" --sim X-Plane > /dev/null \
  || fail "random bytes as X-Plane"
# 50 MB of text: long lines with codes but no flight time, so every line
# goes through the whole free-text reading and gives no entry.
line='Lorem 12 ipsum ABCD-EFGH dolor 345 sit 26-06 amet N123AB consectetur 9 '
for _ in 1 2 3 4 5 6; do line="$line$line"; done
yes "$line" | head -c 50000000 > "$work/big.txt"
timeout 120 "$CLI" import-logbook "$work/big.txt" > /dev/null || fail "50 MB text file"
# What is no logbook file within its limit is refused at once with the
# reason, and a huge one-line text file is passed over line by line.
mkfifo "$work/fifo.txt"
err=$(timeout 10 "$CLI" import-logbook "$work/fifo.txt" --sim X-Plane 2>&1 >/dev/null)
[ $? = 1 ] || fail "a FIFO was not refused"
[ "$err" = "ledaro-cli: cannot read $work/fifo.txt: not a regular file" ] || fail "FIFO said: $err"
truncate -s $((32 * 1024 * 1024 + 1)) "$work/huge.bin"
err=$(timeout 10 "$CLI" import-logbook "$work/huge.bin" 2>&1 >/dev/null)
[ $? = 1 ] || fail "an oversized Logbook.bin was not refused"
[ "$err" = "ledaro-cli: cannot read $work/huge.bin: larger than the limit of 32 MiB (33554433 bytes)" ] \
  || fail "oversized Logbook.bin said: $err"
truncate -s 256M "$work/one line.txt"
out=$(timeout 60 "$CLI" import-logbook "$work/one line.txt" --sim X-Plane) || fail "one-line text file"
[ "$out" = "No new flights to import." ] || fail "one-line text file said: $out"
[ "$(ls -l --time-style=full-iso "$root/logs")" = "$before" ] || fail "bad input changed the logs"

# 6. Places of Linux setups: a native Steam whose "steamapps/common/X-Plane
#    12" is a link to another disk, and, with USER unset, a Prepar3D v5
#    LOGBOOK.BIN (capitals) below the account's login name in ~/.wine.
native="$HOME/.local/share/Steam/steamapps"
mkdir -p "$native/common" "$work/disk3/X-Plane 12/Output/logbooks"
echo '"AppState" { "appid" "2014780" }' > "$native/appmanifest_2014780.acf"
ln -s "$work/disk3/X-Plane 12" "$native/common/X-Plane 12"
cp "$FIXTURES/simlogs/X-Plane Pilot.txt" "$work/disk3/X-Plane 12/Output/logbooks/Linked Pilot.txt"
login=$(id -un)
upper="$prefix/drive_c/users/$login/AppData/Roaming/Lockheed Martin/Prepar3D v5"
mkdir -p "$upper"
record 2026 7 1 LOWW LOWI 9a99993f 1 OE-ABC "Cessna 172" > "$upper/LOGBOOK.BIN"
scan=$(env -u USER "$CLI" scan) || fail "scan without USER failed"
printf '%s\n' "$scan" | grep -qxF $'\t'"$native/common/X-Plane 12/Output/logbooks/Linked Pilot.txt" \
  || fail "logbook behind the linked Steam folder not listed: $scan"
printf '%s\n' "$scan" | grep -qxF $'\t'"$upper/LOGBOOK.BIN" || fail "LOGBOOK.BIN not listed: $scan"
printf '%s\n' "$scan" | grep -qx $'p3dv5\tPrepar3D v5\tPrepar3D v5\tp3d_bin\tdetected\t1' \
  || fail "Prepar3D v5 row without USER: $scan"
# A row that found nothing names where it looked.
printf '%s\n' "$scan" | grep -qxF $'\tsearched: '"$prefix/drive_c/users/$login/AppData/Roaming/Lockheed Martin/Prepar3D v4" \
  || fail "Prepar3D v4 row does not say where it looked: $scan"
out=$(env -u USER "$CLI" import-logbook "$upper/LOGBOOK.BIN") || fail "LOGBOOK.BIN import failed"
[ "$out" = "Imported 1 logbook entries." ] || fail "LOGBOOK.BIN import said: $out"
ls "$root/logs"/20260701_LOWW_LOWI_*.ombrixlog.json > /dev/null || fail "no LOWW-LOWI entry"
echo "ok"
