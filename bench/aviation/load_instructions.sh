#!/usr/bin/env bash
# The load counted in instructions beside the same rows read through the
# SQLite C API: each in a fresh process under callgrind, which counts the
# same on a busy machine as on a quiet one. A tool run by hand, never part
# of ctest.
#
#   bench/aviation/load_instructions.sh AVIATION_BENCH DATABASE_DIR
set -eu
bench=$(realpath "$1")
db_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" "$bench" "--$1" "$db_dir" \
    2> "$work/$1.err" || { cat "$work/$1.err" >&2; exit 1; }
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/$1.err"
}
load=$(count load-once)
read=$(count read-baseline-once)
printf 'load %d instructions, C API read %d, ratio %.3f\n' "$load" "$read" \
  "$(echo "$load / $read" | bc -l)"
