# Shared by the end-to-end runs that replay a flight into Sentaro and import
# it with ledaro-cli: the tools, a private home with the fixture airport
# database, and the pids the caller's exit trap ends. Sourced with BUILD set.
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
