#!/usr/bin/env bash
# The real Vistaro's peak memory while 8 curl clients ask for the whole
# world's airports ("/airports?limit=100000") over and over for 10 s,
# beside its memory once loaded and the reference of one copy of the reply
# per client. A timed tool run by hand, never part of ctest; it runs in a
# network namespace of its own, so port 8765 is its own.
#
#   bench/aviation/world_reply_peak.sh VISTARO DATABASE_DIR [CLIENTS] [SECONDS]
set -eu
source "$(dirname "$0")/vistaro_run.bash"
vistaro_bench_begin "$@"
clients=${3:-8}
seconds=${4:-10}

status_mb() { awk -v f="$1:" '$1 == f {printf "%.1f", $2 / 1024}' "/proc/$vistaro_pid/status"; }

vistaro_start "$vistaro"
vistaro_wait_db_status || { echo "no /db_status reply" >&2; exit 1; }
loaded_rss=$(status_mb VmRSS)
loaded_hwm=$(status_mb VmHWM)

url="http://127.0.0.1:8765/airports?limit=100000"
reply_bytes=$(curl -s -o /dev/null -w '%{size_download}' "$url")
end=$((SECONDS + seconds))
for ((c = 0; c < clients; c++)); do
  (
    n=0 bad=0
    while [ $SECONDS -lt $end ]; do
      code=$(curl -s -o /dev/null -w '%{http_code}' "$url") || code=000
      if [ "$code" = 200 ]; then n=$((n + 1)); else bad=$((bad + 1)); fi
    done
    echo "$n $bad" > "$bench_work/client$c"
  ) &
done
wait $(jobs -p | grep -vx "$vistaro_pid")
peak_hwm=$(status_mb VmHWM)
after_rss=$(status_mb VmRSS)
requests=$(cat "$bench_work"/client* | awk '{n += $1; b += $2} END {print n, b}')

printf 'reply %.2f MB; %d clients, %d s: %s replies (200, failed)\n' \
  "$(echo "$reply_bytes / 1048576" | bc -l)" "$clients" "$seconds" "$requests"
printf 'loaded: RSS %s MB, VmHWM %s MB\n' "$loaded_rss" "$loaded_hwm"
printf 'under load: VmHWM %s MB (%.1f MB above the loaded RSS; %d replies are %.1f MB); RSS after %s MB\n' \
  "$peak_hwm" "$(echo "$peak_hwm - $loaded_rss" | bc -l)" "$clients" \
  "$(echo "$clients * $reply_bytes / 1048576" | bc -l)" "$after_rss"
[ "$reply_bytes" -gt 0 ] || { echo "the reply could not be read" >&2; exit 1; }
[ "${requests#* }" = 0 ] || { echo "some replies failed: the peak stands for less work" >&2; exit 1; }
printf 'peak rise %.2f replies (goal <= 1.5); Vistaro peak once loaded %s MiB (goal <= 32)\n' \
  "$(echo "($peak_hwm - $loaded_rss) * 1048576 / $reply_bytes" | bc -l)" "$loaded_hwm"
