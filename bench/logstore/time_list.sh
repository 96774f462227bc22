#!/usr/bin/env bash
# Times `ledaro-cli list` as a user runs it, over a logbook of N generated
# entries, beside `cat` of the same entry files: the median wall time of RUNS
# runs of each, taken in turns, and the largest resident memory of the list.
# The goal at 10,000 entries: at most 0.25 s and 40 MB.
#
#   bash bench/logstore/time_list.sh [BUILD_DIR] [N] [RUNS]
#
# BUILD_DIR is a build of the bench preset (default build/bench).
set -eu
build=${1:-build/bench}
entries=${2:-10000}
runs=${3:-11}
cli="$build/tools/ledaro-cli/ledaro-cli"
maker="$build/bench/logstore/log_store_bench"
[ -x "$cli" ] && [ -x "$maker" ] || { echo "build the bench preset first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" OMBRIX_PROGRAM_DATA="$work/home/pd"
"$maker" --build-logbook "$HOME" "$entries"
logs="$HOME/Documents/Ombrix/Ombrix_Nimbulon/logs"
"$cli" list > /dev/null  # anything still to fill in is written now, not timed

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$work/list" && : > "$work/cat" && : > "$work/rss"
for _ in $(seq "$runs"); do
  start=$(now_ms)
  /usr/bin/time -f '%M' -o "$work/time" "$cli" list > /dev/null
  echo $(( $(now_ms) - start )) >> "$work/list"
  cat "$work/time" >> "$work/rss"
  start=$(now_ms)
  cat "$logs"/*.ombrixlog.json > /dev/null
  echo $(( $(now_ms) - start )) >> "$work/cat"
done
echo "ledaro-cli list, $entries entries: $(median < "$work/list") ms (median of $runs)," \
     "max RSS $(( $(sort -n "$work/rss" | tail -1) / 1024 )) MB"
echo "cat of the same files:        $(median < "$work/cat") ms"
