# Shared by the end-to-end runs that replay a flight into Sentaro and import
# it with ledaro-cli: the tools, a private home with the fixture airport
# database, the pids the caller's exit trap ends, and Sentaro started until
# its control port answers (its output appended to $work/out.txt). Sourced
# with SENTARO and BUILD set.
FEED="$BUILD/tools/xplane-feed/xplane-feed"
CLI="$BUILD/tools/ledaro-cli/ledaro-cli"
FLIGHTS_SRC="$(cd "$(dirname "$0")/../../../tools/xplane-feed/flights" && pwd)"
FIXTURE="$(dirname "$0")/../tracker_fixtures.h"
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$FEED" ] || fail "no xplane-feed at $FEED"
[ -x "$CLI" ] || fail "no ledaro-cli at $CLI"

work=$(mktemp -d)
pid=
feed_pid=
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen
export OMBRIX_PROGRAM_DATA="$work/programdata"
flights="$HOME/Documents/Ombrix/Ombrix_Nimbulon/flights"
db_dir="$OMBRIX_PROGRAM_DATA/Ombrix/Ombrix_Nimbulon/Database"
mkdir -p "$db_dir"
sed -n '/R"sql(/,/)sql"/p' "$FIXTURE" | sed '1d;$d' | sqlite3 "$db_dir/Ombrix.db" || fail "no fixture database"

port_open() { (exec 3<>/dev/tcp/127.0.0.1/49057) 2>/dev/null; }
port_open && fail "port 49057 is already taken by another program"

start_sentaro() {
  "$SENTARO" >> "$work/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    kill -0 $pid 2>/dev/null || fail "Sentaro ended at start: $(tail -20 "$work/out.txt")"
    port_open && return
    sleep 0.05
  done
  fail "Sentaro did not open its control port"
}
