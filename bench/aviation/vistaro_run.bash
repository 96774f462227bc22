# Shared by the Vistaro bench scripts: a temporary user root whose
# config.ini names the bench database, and the real Vistaro started in
# browser mode on port 8765, asked over a socket of bash's own (no process
# per attempt, so the poll costs the program under test nothing).
# vistaro_bench_begin "$@": runs the calling script again in a network
# namespace of its own (port 8765 is then its alone), takes VISTARO and
# DATABASE_DIR from its first two words into $vistaro and $db_dir, and makes
# the user root.
vistaro_bench_begin() {
  if [ -z "${VISTARO_BENCH_NETNS:-}" ]; then
    exec unshare -rn env VISTARO_BENCH_NETNS=1 bash "$0" "$@"
  fi
  ip link set lo up
  vistaro=$(realpath "$1")
  db_dir=$(realpath "$2")
  [ -x "$vistaro" ] || { echo "no program $vistaro" >&2; exit 2; }
  [ -f "$db_dir/Ombrix.db" ] || { echo "no $db_dir/Ombrix.db" >&2; exit 2; }
  vistaro_home "$db_dir"
}

vistaro_home() {
  bench_work=$(mktemp -d)
  trap 'vistaro_stop; rm -rf "$bench_work"' EXIT
  export HOME="$bench_work/home" OMBRIX_PROGRAM_FILES="$bench_work/programs" VISTARO_DESKTOP=0
  unset VISTARO_DATA DISPLAY WAYLAND_DISPLAY
  local root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
  mkdir -p "$root" "$bench_work/bin"
  printf '[database]\ndatabase_dir = %s\n' "$1" > "$root/config.ini"
  # The browser it would open: nothing.
  printf '#!/bin/sh\nexit 0\n' > "$bench_work/bin/xdg-open"
  chmod +x "$bench_work/bin/xdg-open"
  export PATH="$bench_work/bin:$PATH"
  exec {bench_pause_fd}<> <(:)
}

vistaro_pid=
# Ctrl+C stays deliverable (a script's background jobs would ignore it).
vistaro_start() {
  env --default-signal=INT "$1" > "$bench_work/vistaro.out" 2>&1 &
  vistaro_pid=$!
}

# vistaro_get TARGET: the whole reply in $reply; fails when nothing listens.
vistaro_get() {
  local fd
  { exec {fd}<>/dev/tcp/127.0.0.1/8765; } 2>/dev/null || return 1
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1:8765\r\n\r\n' "$1" >&"$fd"
  reply=$(cat <&"$fd")
  exec {fd}>&-
}

# Polls every millisecond for up to 60 s until "/db_status" answers 200.
vistaro_wait_db_status() {
  local _
  for _ in $(seq 60000); do
    if vistaro_get /db_status; then
      [[ $reply == "HTTP/1.0 200 "* ]] && return 0
      return 1
    fi
    kill -0 "$vistaro_pid" 2> /dev/null || return 1
    read -r -t 0.001 -u "$bench_pause_fd" _ || true
  done
  return 1
}

vistaro_stop() {
  [ -n "$vistaro_pid" ] || return 0
  kill -INT "$vistaro_pid" 2> /dev/null || true
  wait "$vistaro_pid" 2> /dev/null || true
  vistaro_pid=
}
