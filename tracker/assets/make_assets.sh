#!/usr/bin/env bash
# Draws Sentaro's window, tile, button, status, pin and tray pictures with
# ImageMagick into this folder. The PNGs are committed; run this again only
# to change them.
set -euo pipefail
cd "$(dirname "$0")"

BOLD=DejaVu-Sans-Bold
REG=DejaVu-Sans
PANEL='#0b1822'
DIM='#24323d'
TEXT='#f2f4f5'
MUTED='#8b949a'
BLUE='#1ea7ff'
RED='#ff4040'
GREY_LINE='#55626c'
GREY_FACE='#0d161d'

# Window and tray icon: a crosshair in a ring.
crosshair() {  # size file
  local s=$1 c=$(($1 / 2)) r=$(($1 * 3 / 8)) t=$(($1 / 16 > 1 ? $1 / 16 : 2))
  convert -size "${s}x${s}" xc:none -fill "$PANEL" -stroke "$BLUE" -strokewidth "$t" \
    -draw "circle $c,$c $c,$((c - r))" \
    -draw "line $c,$((c - r - t * 2)) $c,$((c - r / 3))" \
    -draw "line $c,$((c + r / 3)) $c,$((c + r + t * 2))" \
    -draw "line $((c - r - t * 2)),$c $((c - r / 3)),$c" \
    -draw "line $((c + r / 3)),$c $((c + r + t * 2)),$c" \
    -fill "$RED" -stroke none -draw "circle $c,$c $c,$((c - t))" \
    "$2"
}
crosshair 64 tracker_crosshair.png
crosshair 32 tracker_crosshair_tray.png

# Header logo, 300x96; the window shows it at half size.
convert -size 300x96 xc:none \
  -fill none -stroke "$BLUE" -strokewidth 8 -draw "circle 48,48 48,14" \
  -fill "$TEXT" -stroke none -draw "circle 48,48 48,36" \
  -font "$BOLD" -pointsize 44 -fill "$TEXT" -annotate +96+54 'OMBRIX' \
  -font "$REG" -pointsize 20 -fill "$BLUE" -annotate +99+84 'N I M B U L O N' \
  ombrix_logo.png

# Simulator tiles, 150x176: colour while the simulator runs, grey otherwise.
tile() {  # file accent face line1 line2 caption
  local file=$1 accent=$2 face=$3
  convert -size 150x176 xc:none \
    -fill "$face" -stroke "$accent" -strokewidth 2 -draw "roundrectangle 1,1 148,174 16,16" \
    -stroke none -fill "$accent" -draw "roundrectangle 20,20 129,24 2,2" \
    -font "$BOLD" -fill "$accent" -gravity north -pointsize 40 -annotate +0+42 "$4" \
    -pointsize 30 -annotate +0+90 "$5" \
    -font "$REG" -pointsize 13 -fill "$6" -annotate +0+142 "$7" \
    "$file"
}
sim() {  # prefix colour line1 line2 caption
  tile "$1_color_tile.png" "$2" "$PANEL" "$3" "$4" "$TEXT" "$5"
  tile "$1_gray_tile.png" "$GREY_LINE" "$GREY_FACE" "$3" "$4" "$MUTED" "$5"
}
sim fs2020 "$BLUE" MSFS 2020 'Flight Simulator'
sim fs2024 '#36d6c3' MSFS 2024 'Flight Simulator'
sim p3d '#ff9a3c' P3D 'v4-v6' 'Prepar3D'
sim xplane '#7ad64a' XP '11/12' 'X-Plane'

# Action buttons, 150x132, each with its own picture and caption.
button() {  # file caption draw-commands...
  local file=$1 caption=$2
  shift 2
  convert -size 150x132 xc:none \
    -fill "$PANEL" -stroke "$DIM" -strokewidth 2 -draw "roundrectangle 1,1 148,130 16,16" \
    -stroke "$BLUE" -strokewidth 4 -fill none "$@" \
    -stroke none -font "$BOLD" -pointsize 16 -fill "$TEXT" -gravity south -annotate +0+14 "$caption" \
    "$file"
}
button icon_map_button_big.png MAP \
  -draw "polyline 45,30 65,22 85,30 105,22 105,76 85,84 65,76 45,84 45,30" \
  -draw "line 65,22 65,76" -draw "line 85,30 85,84" \
  -fill "$RED" -stroke none -draw "circle 75,50 75,44"
button icon_analyzer_button_big.png ANALYZER \
  -draw "line 44,84 108,84" -draw "line 44,84 44,24" \
  -fill "$BLUE" -stroke none \
  -draw "rectangle 54,60 64,82" -draw "rectangle 72,44 82,82" -draw "rectangle 90,32 100,82"
button icon_logbook_button_big.png LOGBOOK \
  -draw "roundrectangle 50,22 100,84 4,4" -draw "line 60,22 60,84" \
  -strokewidth 3 -draw "line 68,40 92,40" -draw "line 68,52 92,52" -draw "line 68,64 86,64"
button icon_settings_button_big.png SETTINGS \
  -draw "circle 75,53 75,41" \
  -strokewidth 8 -draw "line 75,22 75,31" -draw "line 75,75 75,84" \
  -draw "line 44,53 53,53" -draw "line 97,53 106,53" \
  -draw "line 53,31 59,37" -draw "line 91,69 97,75" -draw "line 97,31 91,37" -draw "line 59,69 53,75"

# Status row icons, 30x30.
convert -size 30x30 xc:none -fill "$RED" -draw "circle 15,15 15,5" \
  -fill none -stroke "$RED" -strokewidth 2 -draw "circle 15,15 15,1" icon_record_on_status.png
convert -size 30x30 xc:none -fill none -stroke "$MUTED" -strokewidth 3 -draw "circle 15,15 15,4" \
  icon_record_off_status.png
convert -size 30x30 xc:none -fill "$BLUE" \
  -draw "polygon 15,1 18,11 29,17 29,20 18,17 17,25 21,28 21,29 15,27 9,29 9,28 13,25 12,17 1,20 1,17 12,11" \
  icon_plane_status.png
convert -size 30x30 xc:none -fill none -stroke "$BLUE" -strokewidth 3 -draw "circle 15,15 15,3" \
  -strokewidth 2 -draw "line 15,15 15,7" -draw "line 15,15 21,18" icon_clock_status.png
convert -size 30x30 xc:none -fill "$BLUE" \
  -draw "rectangle 3,19 8,27" -draw "rectangle 12,12 17,27" -draw "rectangle 21,4 26,27" \
  icon_samples_status.png

# Pin, 28x28: blue while the window stays on top.
pin() {  # file colour
  convert -size 28x28 xc:none -fill "$2" -stroke none \
    -draw "polygon 9,3 19,3 17,5 17,12 21,16 7,16 11,12 11,5" \
    -stroke "$2" -strokewidth 2 -draw "line 14,16 14,26" "$1"
}
pin icon_pin_on.png "$BLUE"
pin icon_pin_off.png "$MUTED"

# Smaller PNGs; the pictures stay the same.
for f in *.png; do convert "$f" -strip "$f"; done
