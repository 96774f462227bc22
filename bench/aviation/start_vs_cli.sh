#!/usr/bin/env bash
# Vistaro's start until "/db_status" answers, beside the sqlite3 shell
# running the loader's own queries for the schema the file has (as
# aviation_bench --print-load-queries gives them), in paired runs; prints
# every pair and the medians. A timed tool run by hand, never part of ctest. It runs in a
# network namespace of its own, so port 8765 is its own.
#
#   bench/aviation/start_vs_cli.sh VISTARO DATABASE_DIR [RUNS]
#
# DATABASE_DIR holds "Ombrix.db" (aviation_bench --build-db DIR makes one).
# AVIATION_BENCH names aviation_bench when it is not in the bench build
# beside VISTARO (build/bench/bench/aviation/aviation_bench).
set -eu
source "$(dirname "$0")/vistaro_run.bash"
vistaro_bench_begin "$@"
runs=${3:-11}

bench=${AVIATION_BENCH:-$(dirname "$vistaro")/../../bench/aviation/aviation_bench}
[ -x "$bench" ] || { echo "no aviation_bench at $bench (set AVIATION_BENCH)" >&2; exit 2; }
# A query that does not prepare on this file stops the run: timing the
# shell's error message would be no reference.
tables=$("$bench" --print-load-queries "$db_dir") || exit 1
[ -n "$tables" ] || { echo "the loader runs no query on $db_dir/Ombrix.db" >&2; exit 1; }
# Warm the file cache and the programs' pages once, untimed.
sqlite3 -bail "$db_dir/Ombrix.db" "$tables" > /dev/null
vistaro_start "$vistaro" && vistaro_wait_db_status && vistaro_stop

vistaro_times=() cli_times=() ratios=()
for ((i = 1; i <= runs; i++)); do
  t0=$EPOCHREALTIME
  vistaro_start "$vistaro"
  vistaro_wait_db_status || { echo "no /db_status reply" >&2; exit 1; }
  t1=$EPOCHREALTIME
  vistaro_stop
  t2=$EPOCHREALTIME
  sqlite3 -bail "$db_dir/Ombrix.db" "$tables" > /dev/null
  t3=$EPOCHREALTIME
  v=$(echo "($t1 - $t0) * 1000" | bc -l)
  c=$(echo "($t3 - $t2) * 1000" | bc -l)
  vistaro_times+=("$v") cli_times+=("$c") ratios+=("$(echo "$v / $c" | bc -l)")
  printf 'run %2d  vistaro %7.1f ms  sqlite3 %7.1f ms  ratio %.2f\n' "$i" "$v" "$c" \
    "$(echo "$v / $c" | bc -l)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
mv=$(median "${vistaro_times[@]}")
mc=$(median "${cli_times[@]}")
printf 'median  vistaro %7.1f ms  sqlite3 %7.1f ms  ratio %.2f (median of the pairs %.2f, goal <= 1.05)\n' \
  "$mv" "$mc" "$(echo "$mv / $mc" | bc -l)" "$(median "${ratios[@]}")"
